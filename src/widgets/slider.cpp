#include "widgets/slider.h"

Slider::Slider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent)
{
    setInvertedAppearance(orientation == Qt::Vertical);
    setInvertedControls(orientation == Qt::Vertical);
    setTickPosition(orientation == Qt::Vertical ? QSlider::TicksRight : QSlider::TicksBelow);
    setTickInterval(1);
    setPageStep(5);
    connect(this, &QSlider::valueChanged, this, &Slider::Change);
}
