#pragma once

#include "widgets/conflict_prompt.h"
#include "widgets/file_dialog.h"
#include "widgets/retry_prompt.h"

#include <QCursor>
#include <QGuiApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Answers every file-open dialog with answer, Cancel while it is empty, and
// keeps the filters it was shown.
class FakeFileDialog : public FileOpenDialog {
public:
    std::optional<QString> answer;
    QStringList filters;
    std::optional<QString> ShowOpen(QWidget*, const QString& filter) override
    {
        filters << filter;
        return answer;
    }
};

// Answers the "could not be stored" question from a list, Discard when empty.
class FakeRetryPrompt : public RetryPrompt {
public:
    QList<bool> answers;
    QStringList texts;
    // The cursor shape shown while asked, -1 for the usual one.
    QList<int> cursors;
    bool AskRetry(QWidget*, const QString&, const QString& text) override
    {
        texts << text;
        cursors << (QGuiApplication::overrideCursor() ? int(QGuiApplication::overrideCursor()->shape()) : -1);
        return !answers.isEmpty() && answers.takeFirst();
    }
};

// Answers the question about another program's change from a list, "Back to
// the Editor" when empty.
class FakeConflictPrompt : public ConflictPrompt {
public:
    QList<bool> answers;
    QStringList texts;
    bool AskOverwrite(QWidget*, const QString&, const QString& text) override
    {
        texts << text;
        return !answers.isEmpty() && answers.takeFirst();
    }
};

// Keeps the texts of the notices instead of showing them.
class FakeNotice : public Notice {
public:
    QStringList texts;
    void Show(QWidget*, const QString&, const QString& text) override { texts << text; }
};
