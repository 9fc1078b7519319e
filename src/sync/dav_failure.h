#pragma once

#include <QString>
#include <QUrl>

#include <stdexcept>

// Raised when a request to the calendar server cannot give its answer: the
// run stops there and reports message(), one line that names the server
// and never the password.
class DavFailure : public std::runtime_error {
public:
    enum class Kind {
        Insecure,     // plain HTTP to a host that is not this computer
        Network,      // no connection, a lost one, or a reply cut short
        TimedOut,     // the server stopped answering
        Login,        // the server refused the user name or password
        Refused,      // any other 4xx, or an unexpected reply status
        ServerError,  // a 5xx
        Garbage,      // a reply that is not what the protocol says
        NotCalendar,  // discovery found no calendar to use
        Stopped,      // the run was asked to stop while a request was under way
        OtherServer   // a redirect or a discovery reply led to another scheme, host or port
    };

    DavFailure(Kind kind, const QString& message, int status = 0)
        : std::runtime_error(message.toStdString()), kind_(kind), status_(status), message_(message)
    {
    }

    Kind kind() const { return kind_; }
    // The HTTP status of the reply that failed; 0 when there was none.
    int status() const { return status_; }
    QString message() const { return message_; }
    // OtherServer: where the server sent the request, for the user to accept
    // as the account's address or not.
    QUrl target() const { return target_; }
    DavFailure& WithTarget(const QUrl& target)
    {
        target_ = target;
        return *this;
    }

private:
    Kind kind_;
    int status_;
    QString message_;
    QUrl target_;
};
