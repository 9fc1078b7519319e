/*
 * Registers an accessibility interface for every Slider that reads its value aloud as the slider's
 * own ValueText, and offers Value, Min, Max and the single step to assistive tools, which can set
 * the value through SetValue. The factory answers only for the class name Slider and returns
 * nullptr for anything else. The constructor fixes how the slider looks and steps, and forwards
 * each value change to Change.
 */
#include "widgets/slider.h"

#include <QAccessibleWidget>

namespace {

// A slider read out by its name and by the text of its value rather than a
// bare number.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SliderAccessible(Slider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    Slider* TheSlider() const { return static_cast<Slider*>(widget()); }

    // The value interface is this same object, so Qt asks for it here rather than through a second
    // object.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return TheSlider()->ValueText();
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return TheSlider()->Value(); }
    void setCurrentValue(const QVariant& value) override { TheSlider()->SetValue(value.toInt()); }
    QVariant maximumValue() const override { return TheSlider()->Max(); }
    QVariant minimumValue() const override { return TheSlider()->Min(); }
    QVariant minimumStepSize() const override { return TheSlider()->singleStep(); }
};

QAccessibleInterface* SliderFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("Slider"))
        return new SliderAccessible(static_cast<Slider*>(object));
    return nullptr;
}

}  // namespace

Slider::Slider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent)
{
    // A function-local static installs the factory once per process, however many sliders are
    // built.
    static const bool accessible = [] {
        QAccessible::installFactory(SliderFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    // A vertical slider is inverted in both look and controls, so its minimum sits at the top and
    // keys and wheel move the handle to match.
    setInvertedAppearance(orientation == Qt::Vertical);
    setInvertedControls(orientation == Qt::Vertical);
    setTickPosition(orientation == Qt::Vertical ? QSlider::TicksRight : QSlider::TicksBelow);
    setTickInterval(1);
    setPageStep(5);
    connect(this, &QSlider::valueChanged, this, &Slider::Change);
}
