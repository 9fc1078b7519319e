/*
 * Exposes the calendar window's day grid to screen readers as a Qt accessibility table.
 * GridFactory, installed once by InstallGridAccessible, builds a GridAccessible for a PictureBox
 * named "DayGrid" whose top-level window is a CalendarWindow. That interface creates one
 * DayCellAccessible per day on first request, registers it with QAccessible, and keeps its id in a
 * 31-slot array until the grid interface is destroyed. Cells store only their day number and read
 * year, month, selection, marks and geometry from the window's MonthGrid on every query, so they
 * follow a month change without being rebuilt. AnnounceSelectedDay raises selection and focus
 * events for the selected cell.
 */
#include "calendar/grid_accessible.h"

#include "calendar/calendar_window.h"
#include "calendar/month_grid.h"
#include "store/day_key.h"
#include "widgets/accessible_leaf.h"
#include "widgets/picture_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLocale>

#include <array>

namespace {

class GridAccessible;

// One day of the shown month. Its number stays; the month it belongs to is
// whatever the grid shows at the time of asking.
class DayCellAccessible : public AccessibleLeaf {
public:
    // grid_ is a reference, so a cell must not outlive its grid interface; the grid's destructor
    // deletes every cell it registered.
    DayCellAccessible(const GridAccessible& grid, int day) : grid_(grid), day_(day) {}

    bool isValid() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override;

private:
    const GridAccessible& grid_;
    const int day_;
};

class GridAccessible : public QAccessibleWidget {
public:
    GridAccessible(PictureBox& picture, CalendarWindow& window)
        : QAccessibleWidget(&picture, QAccessible::Table), dayGrid_(picture), window_(window)
    {
    }
    // Slots never asked for hold 0 and are skipped.
    ~GridAccessible() override
    {
        for (const QAccessible::Id id : cells_) {
            if (id)
                QAccessible::deleteAccessibleInterface(id);
        }
    }

    const MonthGrid& Grid() const { return window_.Grid(); }
    PictureBox& DayGrid() const { return dayGrid_; }
    // A year or month of 0 means no month is shown yet, and the table then has no children.
    bool HasMonth() const { return Grid().ViewYear != 0 && Grid().ViewMonth != 0; }
    int Days() const { return HasMonth() ? Grid().DaysInMonth() : 0; }
    bool IsSelected(int day) const { return HasMonth() && day == Grid().SelectedDay; }
    bool IsFocused(int day) const { return IsSelected(day) && dayGrid_.hasFocus(); }

    int childCount() const override { return Days(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= Days())
            return nullptr;
        // index is below Days(), at most 31, so it fits in cells_. Index i is day i + 1, so
        // child(9) is day 10.
        QAccessible::Id& id = cells_[size_t(index)];
        if (!id)
            id = QAccessible::registerAccessibleInterface(new DayCellAccessible(*this, index + 1));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Only cells already created can match.
        for (int index = 0; index < Days(); ++index) {
            if (cells_[size_t(index)] && QAccessible::accessibleInterface(cells_[size_t(index)]) == child)
                return index;
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Every cell is created while scanning. x and y are screen coordinates, as rect() returns.
        for (int index = 0; index < Days(); ++index) {
            QAccessibleInterface* cell = child(index);
            if (cell->rect().contains(x, y))
                return cell;
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        // With SelectedDay 0, child(-1) returns nullptr.
        return dayGrid_.hasFocus() && HasMonth() ? child(Grid().SelectedDay - 1) : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && HasMonth())
            return MonthName(Grid().ViewMonth) + ", " + QString::number(Grid().ViewYear);
        return QAccessibleWidget::text(t);
    }

private:
    PictureBox& dayGrid_;
    CalendarWindow& window_;
    mutable std::array<QAccessible::Id, 31> cells_{};
};

bool DayCellAccessible::isValid() const
{
    // After a switch to a shorter month, cells past its last day report an empty name and rect and
    // an invisible state. They become valid again when a longer month is shown.
    return day_ <= grid_.Days();
}

QWindow* DayCellAccessible::window() const
{
    return grid_.window();
}

QAccessibleInterface* DayCellAccessible::parent() const
{
    // Qt wants a non-const interface, and the grid is const only through the stored reference.
    return const_cast<GridAccessible*>(&grid_);
}

QString DayCellAccessible::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name || !isValid())
        return {};
    const MonthGrid& grid = grid_.Grid();
    return SpokenDayName(ComposeDate(grid.ViewYear, grid.ViewMonth, day_), grid.IsMarked(day_));
}

QRect DayCellAccessible::rect() const
{
    if (!isValid())
        return {};
    const PictureBox& picture = grid_.DayGrid();
    const GridCell place = grid_.Grid().CellOfDay(day_);
    const QSize shown = picture.PictureSize();
    // The picture is centred in the widget. With the widget 300 pixels wide and the picture 280,
    // the offset is 10.
    const QPoint border((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2);
    const QRect cell(QPoint(picture.PixelX(place.column - 1), picture.PixelY(place.row - 1)),
                     QPoint(picture.PixelX(place.column), picture.PixelY(place.row)));
    // The cell edges, from column - 1 to column and row - 1 to row in grid units, are converted to
    // pixels, then moved to screen coordinates.
    return cell.translated(picture.mapToGlobal(border));
}

QAccessible::State DayCellAccessible::state() const
{
    QAccessible::State state;
    state.selectable = true;
    state.focusable = true;
    state.invisible = !isValid() || !grid_.DayGrid().isVisible();
    state.selected = grid_.IsSelected(day_);
    state.focused = grid_.IsFocused(day_);
    return state;
}

QAccessibleInterface* GridFactory(const QString& className, QObject* object)
{
    // Any other object gets nullptr, which leaves it to other factories.
    if (className != QLatin1String("PictureBox") || object->objectName() != QLatin1String("DayGrid"))
        return nullptr;
    auto* picture = static_cast<PictureBox*>(object);
    auto* window = qobject_cast<CalendarWindow*>(picture->window());
    if (!window)
        return nullptr;
    return new GridAccessible(*picture, *window);
}

}  // namespace

void InstallGridAccessible()
{
    // A function-local static runs its initializer only once, even across threads, so repeated
    // calls install nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(GridFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void AnnounceSelectedDay(CalendarWindow& window)
{
    // Without a listening screen reader Qt drops the events anyway.
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(&window.DayGrid());
    // SelectedDay is 1-based. A day of 0 or past the month gives no cell, and nothing is
    // announced.
    QAccessibleInterface* cell = grid ? grid->child(window.SelectedDay() - 1) : nullptr;
    if (!cell)
        return;
    QAccessibleEvent selection(cell, QAccessible::Selection);
    QAccessible::updateAccessibility(&selection);
    // The focus event is sent only under the same condition that IsFocused checks.
    if (window.DayGrid().hasFocus()) {
        QAccessibleEvent focus(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

QString SpokenDayName(const QDate& date, bool hasEntries)
{
    // QLocale::c() gives English weekday names whatever the system locale is.
    QString name = QLocale::c().dayName(date.dayOfWeek()) + ", " + MonthName(date.month()) + ' '
        + QString::number(date.day()) + ", " + QString::number(date.year());
    if (hasEntries)
        name += ", has entries";
    return name;
}
