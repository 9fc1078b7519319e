#pragma once

#include <QString>
#include <QVariant>

class DataControl;

// A control bound to one field of a data control's current record: it shows
// the field when the record or the field changes, and Update stores what it
// holds when that differs from what it was last shown.
class BoundControl {
public:
    virtual ~BoundControl();

    DataControl* DataSource() const { return source_; }
    void SetDataSource(DataControl* source);
    QString DataField() const { return field_; }
    // Binds to another field (empty: none) and shows its value at once.
    void SetDataField(const QString& field);

    // Used by DataControl.
    void Show();
    // True only after a real edit of the field shown: a control that shows
    // no field has nothing to store.
    bool Changed() const;
    QVariant Contents() const;
    // The field's value in the file when it was shown or last stored; a store
    // that finds another value there meets another program's change.
    QVariant Loaded() const { return loaded_; }
    // The user has seen the file's value now: the next store goes over it.
    void TakeLoaded(const QVariant& value) { loaded_ = value; }
    // The contents were stored: they now count as shown.
    void MarkStored();

protected:
    virtual QVariant Read() const = 0;
    virtual void Write(const QVariant& value) = 0;

private:
    DataControl* source_ = nullptr;
    QString field_;
    QString shownField_;
    QVariant shown_;
    QVariant loaded_;
};
