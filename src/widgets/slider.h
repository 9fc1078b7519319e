#pragma once

#include <QSlider>
#include <QString>

#include <functional>

// A slider with the members the calendar window uses (Min, Max, Value).
// Change fires whenever Value changes, whether the user moved the slider or
// the program set it.
class Slider : public QSlider {
    Q_OBJECT
public:
    // A vertical slider has Min at the top.
    explicit Slider(Qt::Orientation orientation, QWidget* parent = nullptr);

    int Min() const { return minimum(); }
    void SetMin(int value) { setMinimum(value); }
    int Max() const { return maximum(); }
    void SetMax(int value) { setMaximum(value); }
    int Value() const { return value(); }
    // A value outside Min..Max is clamped, and Change reports the clamped value.
    void SetValue(int value) { setValue(value); }

    // What a screen reader says for a value ("March" for 3); the number
    // itself when unset. The slider's name is its accessibleName.
    std::function<QString(int)> valueText;
    QString ValueText() const { return valueText ? valueText(value()) : QString::number(value()); }

signals:
    void Change(int value);
};
