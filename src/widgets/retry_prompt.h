#pragma once

#include <QString>

class QWidget;

// Asks the user whether a step that failed should be tried again.
class RetryPrompt {
public:
    virtual ~RetryPrompt() = default;
    // True: try again; false: give up.
    virtual bool AskRetry(QWidget* parent, const QString& title, const QString& text) = 0;
};

// A warning box with "Retry" and "Discard".
class QtRetryPrompt : public RetryPrompt {
public:
    bool AskRetry(QWidget* parent, const QString& title, const QString& text) override;
};

// Tells the user that a command could not be carried out.
class Notice {
public:
    virtual ~Notice() = default;
    virtual void Show(QWidget* parent, const QString& title, const QString& text) = 0;
};

// A warning box with "OK".
class QtNotice : public Notice {
public:
    void Show(QWidget* parent, const QString& title, const QString& text) override;
};
