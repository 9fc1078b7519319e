#pragma once

#include <QElapsedTimer>
#include <QObject>

class QWidget;

// Ignores the presses on a widget for one double-click interval from Arm,
// and the releases that go with them. A window shown again under the
// pointer that closed another one would otherwise take the rest of that
// multiple click as a click or double-click of its own.
class PressGuard : public QObject {
public:
    // Watches watched, and goes with it.
    explicit PressGuard(QWidget& watched);

    void Arm();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QElapsedTimer armedAt_;
    bool ignoringRelease_ = false;
};
