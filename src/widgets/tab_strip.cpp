/*
 * Draws tabs in rows of a fixed count, turns mouse presses and keys into a choice of tab, and
 * describes each tab to screen readers. No geometry is stored: TabRect works each cell out from
 * its column, the row order VisualRow gives and RowHeight, and painting, hit-testing and the
 * accessible rectangles all call it, so a new selection moves the rows with no other bookkeeping.
 * Choices by the user go through Choose, which sets selected_ before emitting Click and then
 * announces the tab; pointer presses first pass SameGesture, so a multiple click acts once.
 * TabStripAccessible creates one TabAccessible per index on first request and deletes the
 * registered ones when it is destroyed.
 */
#include "widgets/tab_strip.h"

#include "widgets/accessible_leaf.h"

#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFocusRect>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// The selected tab stands this much larger than the others on three sides.
constexpr int kRaise = 2;
// The visible edge of the panel below the tabs.
constexpr int kPanelEdge = 3;
// Space between a tab's picture and its caption; sizeHint counts it in every tab's width.
constexpr int kPictureGap = 3;

// Declared ahead because TabAccessible keeps a reference to it and calls it from methods defined
// below it.
class TabStripAccessible;

// One tab, read out by its caption.
class TabAccessible : public AccessibleLeaf {
public:
    // An index may outlive the tab count after SetTabs shrinks the strip, which is why every query
    // checks isValid first.
    TabAccessible(const TabStripAccessible& strip, int index) : strip_(strip), index_(index) {}
    bool isValid() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override;

private:
    const TabStripAccessible& strip_;
    const int index_;
};

class TabStripAccessible : public QAccessibleWidget {
public:
    explicit TabStripAccessible(TabStrip* strip) : QAccessibleWidget(strip, QAccessible::PageTabList) {}
    // A zero id is a slot that resize added for a lower index but that was never asked for.
    ~TabStripAccessible() override
    {
        for (const QAccessible::Id id : tabs_) {
            if (id)
                QAccessible::deleteAccessibleInterface(id);
        }
    }
    // The factory builds this interface only for objects whose class name is TabStrip, which makes
    // the cast hold.
    TabStrip& Strip() const { return *static_cast<TabStrip*>(widget()); }

    int childCount() const override { return Strip().Tabs(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= Strip().Tabs())
            return nullptr;
        // Slots are filled on demand; on an empty cache, child(2) grows it to three, and slots 0
        // and 1 stay zero until asked for.
        if (tabs_.size() <= size_t(index))
            tabs_.resize(size_t(index) + 1);
        QAccessible::Id& id = tabs_[size_t(index)];
        // Registered once and reused, so each query for an index returns the same interface
        // object.
        if (!id)
            id = QAccessible::registerAccessibleInterface(new TabAccessible(*this, index));
        return QAccessible::accessibleInterface(id);
    }
    // Only tabs already handed out by child() can be found; any other interface gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (size_t index = 0; index < tabs_.size(); ++index) {
            if (tabs_[index] && QAccessible::accessibleInterface(tabs_[index]) == child)
                return int(index);
        }
        return -1;
    }
    // With no tabs SelectedIndex is -1, and child(-1) returns null.
    QAccessibleInterface* focusChild() const override
    {
        return Strip().hasFocus() ? child(Strip().SelectedIndex()) : nullptr;
    }

private:
    // Mutable because child() is const yet fills the cache.
    mutable std::vector<QAccessible::Id> tabs_;
};

bool TabAccessible::isValid() const
{
    return index_ < strip_.Strip().Tabs();
}

QWindow* TabAccessible::window() const
{
    return strip_.window();
}

QAccessibleInterface* TabAccessible::parent() const
{
    return const_cast<TabStripAccessible*>(&strip_);
}

QString TabAccessible::text(QAccessible::Text t) const
{
    // Only the Name is given, so a tab is read out by its caption alone.
    return t == QAccessible::Name && isValid() ? strip_.Strip().TabCaption(index_) : QString();
}

QRect TabAccessible::rect() const
{
    const TabStrip& strip = strip_.Strip();
    // TabRect is in the strip's coordinates, while accessibility wants screen coordinates; the
    // rectangle follows the row rotation.
    return isValid() ? strip.TabRect(index_).translated(strip.mapToGlobal(QPoint())) : QRect();
}

QAccessible::State TabAccessible::state() const
{
    QAccessible::State state;
    state.selectable = true;
    // Selected and focused follow the strip's own selection and focus, the same facts Choose
    // announces.
    state.selected = isValid() && strip_.Strip().SelectedIndex() == index_;
    state.focused = state.selected && strip_.Strip().hasFocus();
    return state;
}

// Returns null for every other class, so other factories or Qt's defaults handle them.
QAccessibleInterface* TabStripFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TabStrip"))
        return new TabStripAccessible(static_cast<TabStrip*>(object));
    return nullptr;
}

}  // namespace

TabStrip::TabStrip(QWidget* parent) : QWidget(parent)
{
    // A function-local static runs the lambda once per process, when the first TabStrip is built,
    // so the factory is installed only once.
    static const bool accessible = [] {
        QAccessible::installFactory(TabStripFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    // A click on a tab means "show me this page": the keys belong on the
    // page, not on the strip.
    setFocusPolicy(Qt::TabFocus);
    // paintEvent fills the whole widget with the Window colour first, so Qt need not clear it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TabStrip::SetTabs(const QStringList& captions, int tabsPerRow)
{
    tabs_.clear();
    for (const QString& caption : captions)
        tabs_.push_back({caption, QImage()});
    // At least one per row, since Rows, TabRect and VisualRow divide by it.
    tabsPerRow_ = std::max(1, tabsPerRow);
    selected_ = tabs_.empty() ? -1 : 0;
    updateGeometry();
    update();
}

// Rounds up: 7 tabs at 3 per row give (7 + 2) / 3 = 3 rows; no tabs give 0.
int TabStrip::Rows() const
{
    return (Tabs() + tabsPerRow_ - 1) / tabsPerRow_;
}

QString TabStrip::TabCaption(int index) const
{
    return index >= 0 && index < Tabs() ? tabs_[index].caption : QString();
}

void TabStrip::SetSelectedIndex(int index)
{
    if (index < 0 || index >= Tabs() || index == selected_)
        return;
    selected_ = index;
    update();
}

void TabStrip::SetTabPicture(int index, const QImage& picture)
{
    if (index < 0 || index >= Tabs())
        return;
    tabs_[index].picture = picture;
    // Enlarged by kRaise on every side because the selected tab is drawn that much beyond its
    // cell.
    update(TabRect(index).adjusted(-kRaise, -kRaise, kRaise, kRaise));
}

bool TabStrip::HasTabPicture(int index) const
{
    return index >= 0 && index < Tabs() && !tabs_[index].picture.isNull();
}

void TabStrip::SetSelectedRowNearPanel(bool on)
{
    selectedRowNearPanel_ = on;
    update();
}

// Rotates the rows so that the selected row comes last, next to the panel, while the others keep
// their cyclic order. With 3 rows and the selection in row 1: row 1 gives (0 + 5) % 3 = 2, row 2
// gives 0, row 0 gives 1. Adding 2 * rows - 1 keeps the left side of % non-negative.
int TabStrip::VisualRow(int row) const
{
    const int rows = Rows();
    if (!selectedRowNearPanel_ || selected_ < 0)
        return row;
    const int selectedRow = selected_ / tabsPerRow_;
    return (row - selectedRow + 2 * rows - 1) % rows;
}

// Shares the height left after the raise and the panel edge among the rows, e.g. height 60 with 2
// rows gives (60 - 2 - 3) / 2 = 27; it never goes below the font height plus 4, the minimum
// minimumSizeHint also assumes.
int TabStrip::RowHeight() const
{
    const int rows = std::max(1, Rows());
    const int fitted = (height() - kRaise - kPanelEdge) / rows;
    return std::max(fitted, fontMetrics().height() + 4);
}

// The panel's edge starts right under the last row.
int TabStrip::PanelTop() const
{
    return kRaise + Rows() * RowHeight();
}

QRect TabStrip::TabRect(int index) const
{
    if (index < 0 || index >= Tabs())
        return {};
    const int column = index % tabsPerRow_;
    const int row = index / tabsPerRow_;
    // Column edges come from scaled integer division, so cells meet exactly and widths differ by
    // at most a pixel: width 104 and 3 per row give a span of 100 and edges at 2, 35, 68 and 102.
    const int span = width() - 2 * kRaise;
    const int left = kRaise + column * span / tabsPerRow_;
    const int right = kRaise + (column + 1) * span / tabsPerRow_;
    const int rowHeight = RowHeight();
    return QRect(left, kRaise + VisualRow(row) * rowHeight, right - left, rowHeight);
}

// The enlarged rectangle matches the one DrawTab paints for the selected tab, apart from the pixel
// that joins it to the panel.
int TabStrip::TabAt(const QPoint& point) const
{
    // The selected tab stands out over its neighbours, so it is tried first.
    if (selected_ >= 0 && TabRect(selected_).adjusted(-kRaise, -kRaise, kRaise, 0).contains(point))
        return selected_;
    for (int i = 0; i < Tabs(); ++i) {
        if (TabRect(i).contains(point))
            return i;
    }
    return -1;
}

QSize TabStrip::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    int widest = 0;
    for (const Tab& tab : tabs_)
        widest = std::max(widest, metrics.horizontalAdvance(tab.caption));
    // Every column is made as wide as the widest caption plus fixed padding and the picture gap.
    const int tabWidth = widest + 16 + 12 + kPictureGap;
    const int rowHeight = metrics.height() + 8;
    // At least one row, so an empty strip still has height.
    return QSize(2 * kRaise + tabsPerRow_ * tabWidth, kRaise + std::max(1, Rows()) * rowHeight + kPanelEdge);
}

QSize TabStrip::minimumSizeHint() const
{
    return QSize(2 * kRaise + tabsPerRow_ * 24, kRaise + std::max(1, Rows()) * (fontMetrics().height() + 4) + kPanelEdge);
}

// selected_ changes before Click, so handlers read the new SelectedIndex and get the old one as
// the argument. What follows reads selected_ again, not index, because a handler may have set the
// selection back.
void TabStrip::Choose(int index)
{
    if (index < 0 || index >= Tabs() || index == selected_)
        return;
    const int previous = selected_;
    selected_ = index;
    update();
    emit Click(previous);
    // A screen reader speaks the hour chosen, or the one kept when the
    // choice was undone.
    if (QAccessible::isActive() && selected_ >= 0) {
        // The query goes through the installed factory; child() creates the tab's interface if
        // none exists.
        if (QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(this)->child(selected_)) {
            QAccessibleEvent selection(tab, QAccessible::Selection);
            QAccessible::updateAccessibility(&selection);
            // Focus is announced only while the strip has the keyboard focus, as state() reports
            // it.
            if (hasFocus()) {
                QAccessibleEvent focus(tab, QAccessible::Focus);
                QAccessible::updateAccessibility(&focus);
            }
        }
    }
}

void TabStrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Other buttons keep QWidget's default handling.
    PointerPress(event);
}

// Qt would take a double-click for a second press by default; it is the
// same gesture as the press before it, and the tab under the pointer has
// changed since.
void TabStrip::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    PointerPress(event);
}

bool TabStrip::SameGesture(const QMouseEvent& event) const
{
    // A timestamp earlier than the last press, as after a clock reset, starts a new gesture.
    if (!gesture_.started || event.timestamp() < gesture_.lastPressAt)
        return false;
    const QStyleHints* hints = QGuiApplication::styleHints();
    // Measured in global coordinates from the first press of the gesture, since the rows under the
    // pointer move after a choice.
    const QPoint moved = event.globalPosition().toPoint() - gesture_.place;
    const int distance = hints->mouseDoubleClickDistance();
    // Within the double-click interval of the latest press and the double-click distance on each
    // axis; with a 400 ms interval, presses at 1000, 1300 and 1650 all form one gesture.
    return event.timestamp() - gesture_.lastPressAt < quint64(hints->mouseDoubleClickInterval())
        && std::abs(moved.x()) <= distance && std::abs(moved.y()) <= distance;
}

void TabStrip::PointerPress(QMouseEvent* event)
{
    // Told by time and place, not by waiting for a release: a release may
    // never come here once a question has been asked in between.
    if (SameGesture(*event)) {
        // Each press extends the interval from itself, while the place stays that of the first
        // press.
        gesture_.lastPressAt = event->timestamp();
        return;
    }
    // A gesture starts even when no tab is hit, so the presses that follow it are ignored there
    // too.
    gesture_ = {event->globalPosition().toPoint(), event->timestamp(), true};
    const int index = TabAt(event->position().toPoint());
    if (index < 0)
        return;
    // Storing the hour left may ask the user, and the window may close
    // meanwhile.
    const QPointer<TabStrip> alive(this);
    // Choose ignores the tab already selected, but PointerChoice still follows for it.
    Choose(index);
    if (alive)
        emit PointerChoice(index);
}

void TabStrip::keyPressEvent(QKeyEvent* event)
{
    // With no selection there are no tabs, so the keys go to QWidget.
    if (selected_ < 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        // Steps are by index, across rows; at the first or last tab Choose ignores the step, so
        // there is no wrap.
        Choose(selected_ - 1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        Choose(selected_ + 1);
        break;
    case Qt::Key_Home:
        Choose(0);
        break;
    case Qt::Key_End:
        Choose(Tabs() - 1);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TabStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    painter.fillRect(rect(), pal.color(QPalette::Window));

    // The panel's raised edge; the selected tab, drawn last, breaks into it.
    const int panelTop = PanelTop();
    // A raised bevel: light on top and left, dark and shadow on the right; no bottom line is
    // drawn.
    const int right = width() - 1;
    painter.setPen(pal.color(QPalette::Light));
    painter.drawLine(0, panelTop, right, panelTop);
    painter.drawLine(0, panelTop, 0, height() - 1);
    painter.setPen(pal.color(QPalette::Dark));
    painter.drawLine(right - 1, panelTop + 1, right - 1, height() - 1);
    painter.setPen(pal.color(QPalette::Shadow));
    painter.drawLine(right, panelTop, right, height() - 1);

    // Rows from the top down, so that each row's tabs stand over the bottoms
    // of the row behind them.
    for (int visual = 0; visual < Rows(); ++visual) {
        for (int i = 0; i < Tabs(); ++i) {
            if (i != selected_ && VisualRow(i / tabsPerRow_) == visual)
                DrawTab(painter, i);
        }
    }
    if (selected_ >= 0)
        DrawTab(painter, selected_);
}

// Paints one tab's background, bevel, picture and caption, and for the selected tab with focus a
// focus frame.
void TabStrip::DrawTab(QPainter& painter, int index) const
{
    const QPalette& pal = palette();
    const bool selected = index == selected_;
    QRect cell = TabRect(index);
    if (selected) {
        cell.adjust(-kRaise, -kRaise, kRaise, 0);
        // Joined to the panel when its row is the one next to it.
        if (cell.bottom() + 1 == PanelTop())
            cell.setBottom(PanelTop());
    }

    const int l = cell.left();
    const int t = cell.top();
    const int r = cell.right();
    const int b = cell.bottom();
    painter.fillRect(cell, pal.color(QPalette::Window));
    painter.setPen(pal.color(QPalette::Light));
    // Light on the left and top with a cut corner, dark and shadow on the right, and no bottom
    // line, so the tab opens into what lies below.
    painter.drawLine(l, b, l, t + 2);
    painter.drawPoint(l + 1, t + 1);
    painter.drawLine(l + 2, t, r - 2, t);
    painter.setPen(pal.color(QPalette::Dark));
    painter.drawLine(r - 1, t + 1, r - 1, b);
    painter.setPen(pal.color(QPalette::Shadow));
    painter.drawPoint(r - 1, t + 1);
    painter.drawLine(r, t + 2, r, b);

    const Tab& tab = tabs_[index];
    const QFontMetrics metrics = fontMetrics();
    const int textWidth = metrics.horizontalAdvance(tab.caption);
    // A picture made for a finer screen keeps its size in the strip's pixels.
    const QSizeF pictureSize = tab.picture.deviceIndependentSize();
    const int pictureWidth = tab.picture.isNull() ? 0 : int(std::ceil(pictureSize.width())) + kPictureGap;
    const QRect inner = cell.adjusted(3, 2, -3, 0);
    // Picture and caption are centred together; max(0, …) starts an overlong caption at the left
    // edge, where the clip cuts it off.
    int x = inner.left() + std::max(0, (inner.width() - pictureWidth - textWidth) / 2);
    painter.save();
    painter.setClipRect(inner);
    if (!tab.picture.isNull()) {
        const int pictureHeight = int(std::ceil(pictureSize.height()));
        painter.drawImage(QPoint(x, inner.top() + (inner.height() - pictureHeight) / 2), tab.picture);
        x += pictureWidth;
    }
    const QRect textRect(x, inner.top(), textWidth, inner.height());
    painter.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, tab.caption);
    painter.restore();

    // The focus frame surrounds only the caption, and only on the selected tab while the strip has
    // the keyboard focus.
    if (selected && hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = textRect.adjusted(-2, 1, 2, -1);
        focus.backgroundColor = pal.color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}
