#pragma once

#include "widgets/window_placement.h"

#include <QPointer>
#include <QWidget>

class CalendarHost;
class QFrame;
class QLabel;
class QPushButton;

// The help window: four lines of usage notes and an "EXIT" button. It is
// created afresh and centred on each opening, and closing it by any means
// is its unloading, which shows the calendar window again.
class help : public QWidget {
    Q_OBJECT
public:
    // Creates, centres and shows the window; it deletes itself once closed.
    static help* Load(CalendarHost& host);

    QLabel* Label1() const { return label1_; }
    QLabel* Label2() const { return label2_; }
    QLabel* Label3() const { return label3_; }
    QLabel* Label14() const { return label14_; }
    QFrame* Line1() const { return line1_; }
    QPushButton* SSCommand1() const { return ssCommand1_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    explicit help(CalendarHost& host);
    void Centre();
    void FollowFrame();

    CalendarHost& host_;
    // The calendar this window was opened over, while it exists.
    QPointer<QWidget> calendar_;
    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;
    QLabel* label3_ = nullptr;
    QLabel* label14_ = nullptr;
    QFrame* line1_ = nullptr;
    QPushButton* ssCommand1_ = nullptr;
    // The frame around the client area, as last centred for.
    FrameWatch frame_;
};
