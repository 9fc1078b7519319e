/*
 * Base of controls bound to one field. It tracks what the widget showed and what the file held, so
 * only real edits count as changes.
 */
#include "db/bound_field.h"

#include "db/data_control.h"


BoundControl::~BoundControl()
{
    // Detaching leaves the source no pointer to a destroyed control.
    if (source_)
        source_->Detach(this);
}

void BoundControl::SetDataSource(DataControl* source)
{
    if (source_ == source)
        return;
    if (source_)
        source_->Detach(this);
    source_ = source;
    if (source_) {
        source_->Attach(this);
        // The control shows a value only when attached to a source.
        Show();
    }
}

void BoundControl::SetDataField(const QString& field)
{
    field_ = field;
    Show();
}

void BoundControl::Show()
{
    if (!source_ || field_.isEmpty())
        return;
    loaded_ = source_->CurrentValue(field_);
    Write(loaded_);
    // Remember what the widget made of the value, so that only a real edit
    // counts as a change.
    shown_ = Read();
    shownField_ = field_;
}

bool BoundControl::Changed() const
{
    // The shownField_ check stops a field set while unbound, and never shown, from counting as
    // changed.
    return source_ && !field_.isEmpty() && shownField_ == field_ && Read() != shown_;
}

QVariant BoundControl::Contents() const
{
    return Read();
}

void BoundControl::MarkStored()
{
    // loaded_ takes the contents only after a real edit.
    if (Changed())
        loaded_ = Read();
    shown_ = Read();
}
