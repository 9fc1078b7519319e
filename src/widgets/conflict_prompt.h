#pragma once

#include <QString>

class QWidget;

// Asks the user whether to store over another program's change.
class ConflictPrompt {
public:
    virtual ~ConflictPrompt() = default;
    // True: overwrite; false: go back to the editor.
    virtual bool AskOverwrite(QWidget* parent, const QString& title, const QString& text) = 0;
};

// A question box with "Overwrite" and "Back to the Editor".
class QtConflictPrompt : public ConflictPrompt {
public:
    bool AskOverwrite(QWidget* parent, const QString& title, const QString& text) override;
};
