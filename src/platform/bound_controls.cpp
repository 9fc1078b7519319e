#include "platform/bound_controls.h"

#include "platform/data_control.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

BoundControl::~BoundControl()
{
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
    return source_ && !field_.isEmpty() && shownField_ == field_ && Read() != shown_;
}

QVariant BoundControl::Contents() const
{
    return Read();
}

void BoundControl::MarkStored()
{
    if (Changed())
        loaded_ = Read();
    shown_ = Read();
}

BoundLineEdit::~BoundLineEdit() = default;

QVariant BoundLineEdit::Read() const
{
    return edit_->text();
}

void BoundLineEdit::Write(const QVariant& value)
{
    edit_->setText(value.isNull() ? QString() : value.toString());
}

BoundTextEdit::~BoundTextEdit() = default;

QVariant BoundTextEdit::Read() const
{
    // The raw text keeps no-break spaces and line separators as they were
    // stored; only the paragraph break between the widget's lines becomes
    // the stored CR LF, so a note that was not edited reads back unchanged.
    QString text = edit_->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    return text;
}

void BoundTextEdit::Write(const QVariant& value)
{
    QString text = value.isNull() ? QString() : value.toString();
    text.replace("\r\n", "\n");
    edit_->setPlainText(text);
}

BoundCheckBox::~BoundCheckBox() = default;

QVariant BoundCheckBox::Read() const
{
    return box_->isChecked() ? 1 : 0;
}

void BoundCheckBox::Write(const QVariant& value)
{
    box_->setChecked(!value.isNull() && value.toLongLong() == 1);
}
