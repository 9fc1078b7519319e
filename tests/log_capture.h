#pragma once

// Collects the program's own log lines ("quorvale.*" categories) as
// "category: message" while it lives; other messages go on as before.

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

class LogCapture {
public:
    LogCapture()
    {
        current_ = this;
        previous_ = qInstallMessageHandler(&Handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines;

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (current_ && context.category && QByteArray(context.category).startsWith("quorvale."))
            current_->lines << QString::fromUtf8(context.category) + ": " + message;
        else if (previous_)
            previous_(type, context, message);
    }

    static inline LogCapture* current_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
};
