#include "widgets/bound_widgets.h"

#include "db/sqlite_db.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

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
    box_->setChecked(FieldIsTrue(value));
}
