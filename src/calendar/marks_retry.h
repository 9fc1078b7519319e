#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

struct MarksRead;
class QWidget;

// Follows whether the month drawn last carries its day marks. A month drawn
// without them is logged once, until they are drawn again; while another
// program holds the file, the month is redrawn a little later, and again
// until the marks can be read.
class MarksRetry : public QObject {
public:
    // redraw draws the month afresh in window, which must be shown for it.
    MarksRetry(QWidget& window, std::function<void()> redraw);

    void Drawn(const MarksRead& read);

private:
    void Retry();

    QWidget& window_;
    std::function<void()> redraw_;
    QTimer timer_;
    bool missing_ = false;
};
