/*
 * Both are modal warning boxes; AskRetry makes Retry the default button and returns true only when
 * the user picks it, and false for any other result.
 */
#include "widgets/retry_prompt.h"

#include <QMessageBox>

bool QtRetryPrompt::AskRetry(QWidget* parent, const QString& title, const QString& text)
{
    return QMessageBox::warning(parent, title, text, QMessageBox::Retry | QMessageBox::Discard,
                                QMessageBox::Retry)
        == QMessageBox::Retry;
}

void QtNotice::Show(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text);
}
