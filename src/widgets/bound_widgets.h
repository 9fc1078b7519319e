#pragma once

#include "db/bound_field.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

// A one-line text box: null shows as empty text.
class BoundLineEdit : public BoundControl {
public:
    explicit BoundLineEdit(QLineEdit* edit) : edit_(edit) {}
    ~BoundLineEdit() override;
protected:
    QVariant Read() const override;
    void Write(const QVariant& value) override;
private:
    QLineEdit* edit_;
};

// A text box of several lines: the field keeps CR LF between lines, whatever
// the widget uses inside.
class BoundTextEdit : public BoundControl {
public:
    explicit BoundTextEdit(QPlainTextEdit* edit) : edit_(edit) {}
    ~BoundTextEdit() override;
protected:
    QVariant Read() const override;
    void Write(const QVariant& value) override;
private:
    QPlainTextEdit* edit_;
};

// A check box: ticked only when the field holds True (1); stores 1 or 0.
class BoundCheckBox : public BoundControl {
public:
    explicit BoundCheckBox(QCheckBox* box) : box_(box) {}
    ~BoundCheckBox() override;
protected:
    QVariant Read() const override;
    void Write(const QVariant& value) override;
private:
    QCheckBox* box_;
};
