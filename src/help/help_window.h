#pragma once

#include "widgets/window_geometry.h"

#include <QPointer>
#include <QWidget>

class CalendarHost;
class QFrame;
class QLabel;
class QPushButton;

// The help window: four lines of usage notes and an "EXIT" button. It is
// created afresh and centred on each opening, and closing it by any means
// is its unloading, which shows the calendar window again.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    // Creates, centres and shows the window; it deletes itself once closed.
    static HelpWindow* Load(CalendarHost& host);

    QLabel* AddNoteLine() const { return addNoteLine_; }
    QLabel* YearLine() const { return yearLine_; }
    QLabel* MonthLine() const { return monthLine_; }
    QLabel* TodayLine() const { return todayLine_; }
    QFrame* Rule() const { return rule_; }
    QPushButton* ExitButton() const { return exitButton_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    explicit HelpWindow(CalendarHost& host);

    CalendarHost& host_;
    // The calendar this window was opened over, while it exists.
    QPointer<QWidget> calendar_;
    QLabel* addNoteLine_ = nullptr;
    QLabel* yearLine_ = nullptr;
    QLabel* monthLine_ = nullptr;
    QLabel* todayLine_ = nullptr;
    QFrame* rule_ = nullptr;
    QPushButton* exitButton_ = nullptr;
    WindowGeometry geometry_;
};
