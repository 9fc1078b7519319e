#pragma once

#include "system/alarm_notifier.h"

#include <QString>
#include <QStringList>

// What the desktop was asked to show: "show: summary | body" and "close".
class FakeNotifier : public AlarmNotifier {
public:
    QStringList calls;
    void Show(const QString& summary, const QString& body) override { calls << "show: " + summary + " | " + body; }
    void Close() override { calls << "close"; }
};
