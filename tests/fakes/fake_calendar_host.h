/*
 * Stands in for the calendar window behind the day editor: it keeps each switch as set, counts
 * refreshes and collects every editor result.
 */
#pragma once

#include "db/sqlite_db.h"
#include "window_contracts/calendar_host.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <array>

// The calendar window as the day editor sees it: switches kept as set,
// refreshes counted, the editors' results kept.
class FakeCalendarHost : public CalendarHost {
public:
    QString path;
    bool visible = true;
    bool alarmTimerEnabled = true;
    int refreshes = 0;
    QList<EditorResult> results;
    // When set, RefreshRecordSets throws DatabaseError after counting, so refreshes includes the
    // failed attempts.
    bool failRefresh = false;
    QWidget calendar;
    // The fixed time Now() returns, two seconds before midnight.
    QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(23, 59, 58));

    QString DatabasePath() const override { return path; }
    void RefreshRecordSets() override
    {
        ++refreshes;
        if (failRefresh)
            throw DatabaseError("refresh failed");
    }
    bool IsCalendarVisible() const override { return visible; }
    void SetCalendarVisible(bool on) override { visible = on; }
    void DayEdited(const EditorResult& result) override { results << result; }
    void SetAlarmTimerEnabled(bool on) override { alarmTimerEnabled = on; }
    QWidget* CalendarWidget() override { return &calendar; }
    // Always false, whatever the editor does.
    bool IsEditorShown() const override { return false; }
    QDateTime Now() const override { return now; }
};
