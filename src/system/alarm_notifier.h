#pragma once

#include <QObject>
#include <QString>

// The desktop notification that stands beside an alarm's beep: one at a
// time, shown again in place while its hour's alarm keeps ringing, closed
// once that alarm no longer applies.
class AlarmNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AlarmNotifier() override = default;

    // Shows the notification, or updates the one shown in place.
    virtual void Show(const QString& summary, const QString& body) = 0;
    // Closes the notification shown, if any.
    virtual void Close() = 0;

signals:
    // The user chose the notification's "Open".
    void Activated();
};
