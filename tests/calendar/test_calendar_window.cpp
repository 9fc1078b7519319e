/*
 * Drives the calendar window through start-up, resizing, its sliders, mouse clicks, menu commands
 * and database faults. It checks the results in the month grid's fields, the sliders, the size
 * stored in the reg table and the pixels of the day grid. Each test builds a Program, which runs
 * the window in its own directory with its own clock and beeper, adds planner records over a
 * separate connection, and clicks a grid cell at the middle of its inside. Program::Start must
 * come before any use of program.window. The layout tests take the layout at the design size right
 * after Start and hold every later layout against it with LayoutFault. The editor and print
 * commands are replaced by lambdas in CalendarCommands, so a hand-over to the editor can be
 * watched from both sides.
 */
#include "calendar/calendar_window.h"
#include "calendar/grid_pixels.h"
#include "calendar/layout_checks.h"
#include "db/data_control.h"
#include "db/sqlite_db.h"
#include "fakes/calendar_desk.h"
#include "log_capture.h"
#include "store/day_key.h"
#include "store/planner_database.h"
#include "widgets/picture_box.h"
#include "widgets/slider.h"
#include "widgets/twips.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

using namespace grid_pixels;

namespace {

// Builds a local date and time, 10:00:00 unless told otherwise; the tests use it for the clock's
// present, such as At(1996, 3, 14), a Thursday.
QDateTime At(int year, int month, int day, int hour = 10, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// One run of the program in its own directory: the database is prepared as
// the program does at start, and the window starts up with that directory
// current.
struct Program : CalendarDesk {
    using CalendarDesk::CalendarDesk;

    // The outer size, frame included, of the window as Build returned it, read before StartUp
    // applies any stored size; the centring checks add the real frame to it.
    QSize created;  // the window's size before its start-up

    // Builds the window with the given command hooks, notes its size, then runs the start-up; show
    // false leaves the window hidden, as the "hidden" row of sizeSetReadsBackOnceShown needs.
    CalendarWindow& Start(bool show = true, CalendarCommands commands = {})
    {
        created = Build(std::move(commands)).frameGeometry().size();
        return StartUp(show);
    }

    // Inserts one planner record keyed by DayKey on a DataControl of its own, not the window's;
    // the tests then move the view or redraw it before they look for the day's red mark.
    void AddDay(int year, int month, int day)
    {
        DataControl data;
        data.SetDatabaseName(Path());
        data.SetRecordSource("planner");
        data.Refresh();
        data.Recordset().AddNew();
        data.Recordset().Fields("Date").SetValue(DayKey(year, month, day));
        data.Recordset().Update();
    }

    // Reads Width and Height from the first reg record, where Exit stores the window's outer size
    // in twips; x holds the width and y the height.
    QPointF StoredSize() const
    {
        DataControl data;
        data.SetDatabaseName(Path());
        data.SetRecordSource("reg");
        data.Refresh();
        data.Recordset().MoveFirst();
        return {data.Recordset().FieldValue("Width").toDouble(), data.Recordset().FieldValue("Height").toDouble()};
    }

    // The middle of a grid cell, in the window's coordinates.
    QPoint CellPoint(int cell) const
    {
        PictureBox& dayGrid = window->DayGrid();
        const QRect inside = Inside(dayGrid, cell);
        // Half the difference between the widget's width and its picture's width is taken as the
        // border, and the same amount shifts both coordinates, since Inside works in picture
        // pixels.
        const int border = (dayGrid.width() - dayGrid.Image().width()) / 2;
        return dayGrid.mapTo(window.get(), inside.center() + QPoint(border, border));
    }

    void MoveTo(int cell) { QTest::mouseMove(window->windowHandle(), CellPoint(cell)); }
    // Click and DoubleClick first move the pointer onto the cell, then send the button events at
    // the same point to the window's handle.
    void Click(int cell)
    {
        MoveTo(cell);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, CellPoint(cell));
    }
    void DoubleClick(int cell)
    {
        MoveTo(cell);
        QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, CellPoint(cell));
    }
};

// The pixel size of a width and height in twips, rounded the way TwipsRect rounds, so it can be
// compared exactly with the window's frame geometry.
QSize TwipsSize(double width, double height)
{
    return TwipsRect(0, 0, width, height).size();
}

}  // namespace

// Each slot is one test run by QTEST_MAIN; a slot ending in _data supplies the rows for the slot
// of the same name.
class TestCalendarWindow : public QObject {
    Q_OBJECT
private slots:
    void firstStartUpCreatesTheFileAndShowsToday();
    void windowCarriesItsMenusAndCaption();
    void exitStoresTheSizeAndNextStartUpRestoresIt();
    void firstCentringCountsTheFrame_data();
    void firstCentringCountsTheFrame();
    void storedSizeIsTakenWithinReason_data();
    void storedSizeIsTakenWithinReason();
    void layoutFollowsTheOuterSize_data();
    void layoutFollowsTheOuterSize();
    void minimizedWindowWaitsForItsRestore();
    void sizeSetReadsBackOnceShown_data();
    void sizeSetReadsBackOnceShown();
    void todayShowsThePresentDay_data();
    void todayShowsThePresentDay();
    void slidersChooseTheMonth();
    void clickSelectsADayOrBeeps();
    void doubleClickHandsTheDayToTheEditor_data();
    void doubleClickHandsTheDayToTheEditor();
    void doubleClickAfterALostReleaseOpensTheDayClicked();
    void handOverWithoutAnEditorComesBack();
    void abandonedEventLeavesOneLine_data();
    void abandonedEventLeavesOneLine();
    void laterStartUpKeepsTheFirstDatabase();
    void lockedFileDrawsTheMonthAndLetsKeysThrough();
};

void TestCalendarWindow::firstStartUpCreatesTheFileAndShowsToday()
{
    Program program(At(2031, 7, 16, 9, 30));
    // The file must be missing beforehand, so its presence after Start shows that start-up created
    // it.
    QVERIFY(!QFile::exists(program.Path()));
    const CalendarWindow& window = program.Start();
    QVERIFY(QFile::exists(program.Path()));

    // A year past 2010 is shown as it is, not held back by the year slider.
    const MonthGrid& grid = program.window->Grid();
    QCOMPARE(grid.ViewYear, int16_t(2031));
    QCOMPARE(grid.ViewMonth, int16_t(7));
    QCOMPARE(grid.SelectedDay, int16_t(16));
    QCOMPARE(grid.HighlightedDay, int16_t(16));
    QVERIFY(!grid.KeepDayFlag);
    QCOMPARE(Named<Slider>(*program.window, "YearSlider").Value(), 2031);
    QCOMPARE(Named<Slider>(*program.window, "MonthSlider").Value(), 7);
    // Exactly one cell has the dark-blue background, the one holding day 16.
    QCOMPARE(InvertedCells(program.window->DayGrid()), QList<int>{grid.CellOfDay(16).cell});

    // With no size stored yet, the window takes the design size.
    QCOMPARE(window.Width(), CalendarWindow::kDesignWidth);
    QCOMPARE(window.Height(), CalendarWindow::kDesignHeight);
    QCOMPARE(program.window->Hand().CurrentDate, std::optional<QDateTime>(At(2031, 7, 16, 9, 30)));
    QCOMPARE(program.window->DatabasePath(), program.Path());
    // The alarm timer fires every 1.5 seconds and the launcher every 5, and both run from start-up
    // on.
    QCOMPARE(Named<QTimer>(*program.window, "AlarmTimer").interval(), 1500);
    QCOMPARE(Named<QTimer>(*program.window, "LauncherTimer").interval(), 5000);
    QVERIFY(Named<QTimer>(*program.window, "AlarmTimer").isActive());
    QVERIFY(Named<QTimer>(*program.window, "LauncherTimer").isActive());
}

void TestCalendarWindow::windowCarriesItsMenusAndCaption()
{
    Program program(At(1996, 3, 14));
    // The commands call their hooks; Help hides the window first.
    QStringList called;
    CalendarCommands commands;
    commands.printSelected = [&] { called << "selected"; };
    commands.printToday = [&] { called << "today"; };
    commands.printSetup = [&] { called << "setup"; };
    // Records whether the window was still visible when the help hook ran, which checks that the
    // window hides before help is called.
    commands.showHelp = [&] { called << (program.window->isVisible() ? "help shown" : "help hidden"); };
    CalendarWindow& window = program.Start(true, std::move(commands));
    QCOMPARE(window.windowTitle(), QString("Quorvale v1.02"));

    QStringList bar;
    for (QAction* action : window.menuBar()->actions())
        bar << action->text();
    // The menu bar's order as shown; in the Print menu a separator, listed as "-", stands between
    // the two print commands and Printer Setup.
    QCOMPARE(bar, (QStringList{"&Exit", "&Print", "&Today", "&Help", "&Tools"}));
    QStringList print;
    for (QAction* action : window.findChild<QMenu*>("PrintMenu")->actions())
        print << (action->isSeparator() ? QString("-") : action->text());
    QCOMPARE(print, (QStringList{"Print Selected Day Schedule", "Print Todays Schedule", "-", "Printer Setup"}));

    // Triggered in this order, so the hooks must be called in the same order; Help comes last
    // because it leaves the window hidden.
    for (const char* command : {"PrintSelectedMenu", "PrintTodayMenu", "PrintSetupMenu", "HelpMenu"})
        MenuCommand(window, command).trigger();
    QCOMPARE(called, (QStringList{"selected", "today", "setup", "help hidden"}));
    QVERIFY(!window.isVisible());
}

void TestCalendarWindow::exitStoresTheSizeAndNextStartUpRestoresIt()
{
    Program first(At(1996, 3, 14));
    first.Start();
    // The layout at the design size, taken before any resize, is what the restored window is
    // measured against.
    const calendar_layout::Layout design = calendar_layout::LayoutOf(*first.window);
    // 8000 by 7000 twips, larger than the design size, so the restore can be told apart from the
    // default.
    first.window->SetWidth(8000);
    first.window->SetHeight(7000);
    MenuCommand(*first.window, "ExitMenu").trigger();
    QVERIFY(!first.window->isVisible());
    // Exit hides the window and writes its size, in twips, into the reg record.
    QCOMPARE(first.StoredSize(), QPointF(8000, 7000));

    // A new run of the program in the same directory.
    Program second(At(1996, 3, 15), first.dir);
    CalendarWindow& window = second.Start();
    QCOMPARE(window.Width(), 8000.0f);
    QCOMPARE(window.Height(), 7000.0f);
    const QString fault = calendar_layout::LayoutFault(calendar_layout::LayoutOf(window), design);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // Centred with the size it had when created, its window-system frame
    // counted, then grown from that corner.
    const QRect screen = window.screen()->geometry();
    // The top-left corner at which an outer size sits centred on the screen; the halving is done
    // in twips and turned back into pixels, so an odd pixel difference rounds only once, through
    // TwipsToPixels.
    const auto centredFor = [&](const QSize& outer) {
        return screen.topLeft()
            + QPoint(TwipsToPixels((PixelsToTwips(screen.width()) - PixelsToTwips(outer.width())) / 2),
                     TwipsToPixels((PixelsToTwips(screen.height()) - PixelsToTwips(outer.height())) / 2));
    };
    // The frame is the outer size less the client size; it must be non-empty, or the check below
    // could not tell a counted frame from a missing one.
    const QSize frame = window.frameGeometry().size() - window.size();
    QVERIFY(!frame.isEmpty());
    // The first centring used the size as created plus the frame, not the restored 8000 by 7000; a
    // total of one pixel of rounding is allowed.
    QVERIFY((window.frameGeometry().topLeft() - centredFor(second.created + frame)).manhattanLength() <= 1);

    // A later run of the start-up centres the shown window with its frame.
    window.move(screen.topLeft() + QPoint(5, 5));
    // Running the start-up again on the shown window keeps the stored size and centres the current
    // outer size, frame included.
    window.StartUpSequence();
    QCOMPARE(window.Width(), 8000.0f);
    QVERIFY((window.frameGeometry().topLeft() - centredFor(window.frameGeometry().size())).manhattanLength() <= 1);
}

void TestCalendarWindow::firstCentringCountsTheFrame_data()
{
    QTest::addColumn<QSize>("grown");
    QTest::addColumn<bool>("frameless");
    // An odd outer size leaves half a pixel to round, which shows a frame
    // counted one pixel too wide or too high.
    QTest::newRow("size as created") << QSize(0, 0) << false;
    QTest::newRow("odd outer size") << QSize(1, 1) << false;
    // Frameless, the outer size equals the client size, so the centring has no frame to add.
    QTest::newRow("no frame") << QSize(1, 1) << true;
}

// The first start-up centres before the window system's frame is known; once
// it is, the window sits where its whole outer size is centred, to the pixel.
void TestCalendarWindow::firstCentringCountsTheFrame()
{
    QFETCH(QSize, grown);
    QFETCH(bool, frameless);
    Program program(At(1996, 3, 14));
    PreparePlannerDatabase(program.Path(), CalendarWindow::kDesignWidth, CalendarWindow::kDesignHeight);
    // Made directly rather than through Start, so that its flag and size can be changed before
    // StartUpIn runs.
    program.window = std::make_unique<CalendarWindow>(program.clock, program.beeper);
    CalendarWindow& window = *program.window;
    window.setWindowFlag(Qt::FramelessWindowHint, frameless);
    window.resize(window.size() + grown);
    const QSize created = window.size();
    StartUpIn(window, program.dir);
    program.Show();

    // The outer size is the size before start-up plus the frame, which is known only once the
    // window is shown.
    const QSize outer = created + window.frameGeometry().size() - window.size();
    const QRect screen = window.screen()->geometry();
    const QPoint centred = screen.topLeft()
        + QPoint(TwipsToPixels((PixelsToTwips(screen.width()) - PixelsToTwips(outer.width())) / 2),
                 TwipsToPixels((PixelsToTwips(screen.height()) - PixelsToTwips(outer.height())) / 2));
    // Exact equality: unlike the other centring checks, no pixel of rounding is allowed here.
    QCOMPARE(window.frameGeometry().topLeft(), centred);
}

void TestCalendarWindow::storedSizeIsTakenWithinReason_data()
{
    // A size to expect exactly, or -1 where the stored one is only cut to
    // the screen.
    QTest::addColumn<QVariant>("width");
    QTest::addColumn<QVariant>("height");
    QTest::addColumn<double>("expectedWidth");
    QTest::addColumn<double>("expectedHeight");
    // An empty width and a zero height both fall back to the design size.
    QTest::newRow("empty: the design size") << QVariant() << QVariant(0) << double(CalendarWindow::kDesignWidth)
                                            << double(CalendarWindow::kDesignHeight);
    // A million twips is wider and higher than any screen, so only the bounds below are checked.
    QTest::newRow("a million twips") << QVariant(1e6) << QVariant(1e6) << -1.0 << -1.0;
    // Only the width is cut to the screen; the height fits and is kept as stored.
    QTest::newRow("too wide only") << QVariant(1e6) << QVariant(5000.0) << -1.0 << 5000.0;
    // 1e300 cannot be held in a float, yet the window must still come out within the bounds.
    QTest::newRow("beyond single precision") << QVariant(1e300) << QVariant(1e300) << -1.0 << -1.0;
    // Below the minimum, the size must be raised at least to kMinimumWidth and kMinimumHeight.
    QTest::newRow("below the minimum") << QVariant(100.0) << QVariant(100.0) << -1.0 << -1.0;
}

void TestCalendarWindow::storedSizeIsTakenWithinReason()
{
    QFETCH(QVariant, width);
    QFETCH(QVariant, height);
    QFETCH(double, expectedWidth);
    QFETCH(double, expectedHeight);
    Program program(At(1996, 3, 14));
    PreparePlannerDatabase(program.Path(), CalendarWindow::kDesignWidth, CalendarWindow::kDesignHeight);
    {
        DataControl reg;
        reg.SetDatabaseName(program.Path());
        reg.SetRecordSource("reg");
        reg.Refresh();
        reg.Recordset().Edit();
        reg.Recordset().Fields("Width").SetValue(width);
        reg.Recordset().Fields("Height").SetValue(height);
        reg.Recordset().Update();
    }
    CalendarWindow& window = program.Start();
    // An expected value of -1 skips the exact comparison and leaves only the bounds.
    if (expectedWidth >= 0)
        QCOMPARE(window.Width(), float(expectedWidth));
    if (expectedHeight >= 0)
        QCOMPARE(window.Height(), float(expectedHeight));
    const QRect available = window.screen()->availableGeometry();
    QVERIFY(window.Width() >= CalendarWindow::kMinimumWidth);
    QVERIFY(window.Height() >= CalendarWindow::kMinimumHeight);
    // The upper bound is the available screen in twips, unless the screen is smaller than the
    // minimum, in which case the minimum wins.
    QVERIFY(window.Width() <= std::max<double>(CalendarWindow::kMinimumWidth, PixelsToTwips(available.width())));
    QVERIFY(window.Height() <= std::max<double>(CalendarWindow::kMinimumHeight, PixelsToTwips(available.height())));
    // The same bound once more in pixels, for the outer frame.
    QVERIFY(window.frameGeometry().width() <= std::max(available.width(), TwipsToPixels(CalendarWindow::kMinimumWidth)));
    // Every day and both sliders within reach: the whole window on the screen.
    QVERIFY2(available.contains(window.frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(window.frameGeometry().x()).arg(window.frameGeometry().y())
                            .arg(window.frameGeometry().width()).arg(window.frameGeometry().height())));
}

void TestCalendarWindow::layoutFollowsTheOuterSize_data()
{
    QTest::addColumn<float>("width");
    QTest::addColumn<float>("height");
    QTest::addColumn<float>("laidOutWidth");
    QTest::addColumn<float>("laidOutHeight");
    QTest::newRow("7000 x 6000") << 7000.0f << 6000.0f << 7000.0f << 6000.0f;
    // 2000 twips wide is raised to 3000, the least width the rows allow; the height is kept as
    // given.
    QTest::newRow("too narrow") << 2000.0f << 6000.0f << 3000.0f << 6000.0f;
    // 3500 twips high is raised to 4000, the least height.
    QTest::newRow("too low") << 7000.0f << 3500.0f << 7000.0f << 4000.0f;
    QTest::newRow("both too small") << 100.0f << 100.0f << 3000.0f << 4000.0f;
    // A size exactly at the minimum is kept unchanged.
    QTest::newRow("exact minimum") << 3000.0f << 4000.0f << 3000.0f << 4000.0f;
}

void TestCalendarWindow::layoutFollowsTheOuterSize()
{
    QFETCH(float, width);
    QFETCH(float, height);
    QFETCH(float, laidOutWidth);
    QFETCH(float, laidOutHeight);
    Program program(At(1996, 3, 14));
    CalendarWindow& window = program.Start();
    const calendar_layout::Layout design = calendar_layout::LayoutOf(window);
    window.SetWidth(width);
    window.SetHeight(height);
    // The size the user gave, or the smallest the window allows.
    QCOMPARE(window.Width(), laidOutWidth);
    QCOMPARE(window.Height(), laidOutHeight);
    // The outer frame in pixels matches the twips size, rounded as TwipsSize rounds it.
    QCOMPARE(window.frameGeometry().size(), TwipsSize(laidOutWidth, laidOutHeight));
    const QString fault = calendar_layout::LayoutFault(calendar_layout::LayoutOf(window), design);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    // Drawn afresh for the new size: one highlighted cell, the grid's last
    // line and the last row within the picture.
    QCOMPARE(InvertedCells(window.DayGrid()), QList<int>{window.Grid().CellOfDay(14).cell});
    // March 1996 starts in cell 6, so day 31 sits in cell 36 in the sixth row; black ink there
    // shows that row was drawn inside the resized picture.
    QVERIFY(!Ink(window.DayGrid(), window.Grid().CellOfDay(31).cell, kBlack).isEmpty());
}

void TestCalendarWindow::minimizedWindowWaitsForItsRestore()
{
    Program program(At(1996, 3, 14));
    CalendarWindow& window = program.Start();
    const calendar_layout::Layout design = calendar_layout::LayoutOf(window);
    const QImage drawn = window.DayGrid().Image();
    const QRect gridPlace = window.DayGrid().geometry();

    // While minimised, a width change moves nothing and redraws nothing: the grid keeps its place
    // and its picture.
    window.setWindowState(Qt::WindowMinimized);
    window.SetWidth(2000);
    QCOMPARE(window.DayGrid().geometry(), gridPlace);
    QCOMPARE(window.DayGrid().Image(), drawn);

    // On restore the pending width takes effect, raised from 2000 to the minimum of 3000.
    window.setWindowState(Qt::WindowNoState);
    QCOMPARE(window.Width(), 3000.0f);
    const QString fault = calendar_layout::LayoutFault(calendar_layout::LayoutOf(window), design);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(InvertedCells(window.DayGrid()), QList<int>{window.Grid().CellOfDay(14).cell});
}

void TestCalendarWindow::sizeSetReadsBackOnceShown_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("before the window is shown") << "hidden";
    QTest::newRow("after it is shown") << "shown";
    QTest::newRow("while minimised") << "minimised";
}

// The outer size set in twips is what Width and Height read back and what
// the window measures with its frame, whenever it was set.
void TestCalendarWindow::sizeSetReadsBackOnceShown()
{
    QFETCH(QString, when);
    Program program(At(1996, 3, 14));
    // The layout at the design size, of a window shown as usual.
    const calendar_layout::Layout design = calendar_layout::LayoutOf(Program(At(1996, 3, 14)).Start());
    // The window is left unshown only for the "hidden" row.
    CalendarWindow& window = program.Start(when != "hidden");
    if (when == "minimised")
        window.setWindowState(Qt::WindowMinimized);
    window.SetWidth(8000);
    window.SetHeight(7000);
    // The window is shown or restored only after the size was set, so the set size must live
    // through that step.
    if (when == "hidden")
        program.Show();
    else if (when == "minimised")
        window.setWindowState(Qt::WindowNoState);

    QCOMPARE(window.Width(), 8000.0f);
    QCOMPARE(window.Height(), 7000.0f);
    QCOMPARE(window.frameGeometry().size(), TwipsSize(8000, 7000));
    const QString fault = calendar_layout::LayoutFault(calendar_layout::LayoutOf(window), design);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(InvertedCells(window.DayGrid()), QList<int>{window.Grid().CellOfDay(14).cell});
    // Exit stores the size as it reads back, 8000 by 7000.
    MenuCommand(window, "ExitMenu").trigger();
    QCOMPARE(program.StoredSize(), QPointF(8000, 7000));
}

void TestCalendarWindow::todayShowsThePresentDay_data()
{
    QTest::addColumn<QDateTime>("started");
    QTest::addColumn<QDateTime>("present");
    // Started 30 seconds before midnight; at 00:00:10 Today must move on to 1 April.
    QTest::newRow("after midnight") << At(1996, 3, 31, 23, 59, 30) << At(1996, 4, 1, 0, 0, 10);
    // Across a year boundary, so the year slider has to move as well.
    QTest::newRow("new year") << At(1996, 12, 31, 22, 0) << At(1997, 1, 1, 1, 0);
    // The same day at a later hour: the view stays, but the hand-off takes the later time.
    QTest::newRow("same day") << At(1996, 3, 14, 8, 0) << At(1996, 3, 14, 9, 0);
}

void TestCalendarWindow::todayShowsThePresentDay()
{
    QFETCH(QDateTime, started);
    QFETCH(QDateTime, present);
    Program program(started);
    CalendarWindow& window = program.Start();
    // Look at another month first, so that Today has to come back.
    Named<Slider>(window, "MonthSlider").SetValue(8);

    // The clock moves on after start-up, and Today must read it again rather than reuse the
    // start-up date.
    program.clock.Set(present);
    MenuCommand(window, "TodayMenu").trigger();
    const MonthGrid& grid = window.Grid();
    QCOMPARE(grid.ViewYear, int16_t(present.date().year()));
    QCOMPARE(grid.ViewMonth, int16_t(present.date().month()));
    QCOMPARE(grid.SelectedDay, int16_t(present.date().day()));
    QCOMPARE(grid.HighlightedDay, grid.SelectedDay);
    QCOMPARE(window.Hand().CurrentDate, std::optional<QDateTime>(present));
    QCOMPARE(Named<Slider>(window, "YearSlider").Value(), present.date().year());
    QCOMPARE(Named<Slider>(window, "MonthSlider").Value(), present.date().month());
    QCOMPARE(InvertedCells(window.DayGrid()), QList<int>{grid.CellOfDay(present.date().day()).cell});

    // The flag stays set: a slider change now keeps the day.
    QVERIFY(grid.KeepDayFlag);
    // A year later, the month and the selected day are kept because the flag is set.
    Named<Slider>(window, "YearSlider").SetValue(present.date().year() + 1);
    QCOMPARE(grid.SelectedDay, int16_t(present.date().day()));
    QCOMPARE(grid.ViewMonth, int16_t(present.date().month()));
}

void TestCalendarWindow::slidersChooseTheMonth()
{
    Program program(At(1996, 3, 14));
    CalendarWindow& window = program.Start();
    // Added after start-up into May, so its mark can only show once the slider draws May.
    program.AddDay(1996, 5, 9);
    Named<Slider>(window, "MonthSlider").SetValue(5);
    const MonthGrid& grid = window.Grid();
    QCOMPARE(grid.ViewMonth, int16_t(5));
    // Straight after start-up KeepDayFlag is clear, so a month change selects day 1.
    QCOMPARE(grid.SelectedDay, int16_t(1));
    QCOMPARE(InvertedCells(window.DayGrid()), QList<int>{grid.CellOfDay(1).cell});
    // 9 May 1996 has a record, so its cell carries red ink.
    QVERIFY(!Ink(window.DayGrid(), grid.CellOfDay(9).cell, kRed).isEmpty());

    Named<Slider>(window, "YearSlider").SetValue(1997);
    QCOMPARE(grid.ViewYear, int16_t(1997));
    QCOMPARE(grid.ViewMonth, int16_t(5));
    // May 1997 has no record for the 9th, so that cell has no red at all.
    QCOMPARE(Ink(window.DayGrid(), grid.CellOfDay(9).cell, kRed), QRect());
    QCOMPARE(Named<Slider>(window, "YearSlider").Min(), 1980);
    QCOMPARE(Named<Slider>(window, "YearSlider").Max(), 2010);
}

void TestCalendarWindow::clickSelectsADayOrBeeps()
{
    // March 1996 begins on a Friday: cells 1 to 5 and 37 to 42 are empty.
    Program program(At(1996, 3, 14));
    CalendarWindow& window = program.Start();
    const MonthGrid& grid = window.Grid();
    const QImage before = window.DayGrid().Image();

    // Cells 1 and 5 and cells 37 and 42 are the ends of the two empty runs; each click beeps and
    // changes neither the selection nor the picture.
    for (int empty : {1, 5, 37, 42}) {
        program.Click(empty);
        QCOMPARE(grid.SelectedDay, int16_t(14));
        QCOMPARE(grid.HighlightedDay, int16_t(14));
        QCOMPARE(window.DayGrid().Image(), before);
    }
    // Four beeps, one for each empty cell clicked.
    QCOMPARE(program.beeper.count, 4);

    // A click on a day makes no beep and moves both the selection and the single inverted cell.
    program.Click(grid.CellOfDay(20).cell);
    QCOMPARE(program.beeper.count, 4);
    QCOMPARE(grid.SelectedDay, int16_t(20));
    QCOMPARE(grid.HighlightedDay, int16_t(20));
    QCOMPARE(InvertedCells(window.DayGrid()), QList<int>{grid.CellOfDay(20).cell});
    // Clicking the selected day again still leaves exactly one inverted cell.
    program.Click(grid.CellOfDay(20).cell);
    QCOMPARE(InvertedCells(window.DayGrid()), QList<int>{grid.CellOfDay(20).cell});
}

void TestCalendarWindow::doubleClickHandsTheDayToTheEditor_data()
{
    QTest::addColumn<QDateTime>("present");
    QTest::addColumn<int>("day");
    QTest::addColumn<QDate>("handed");
    QTest::addColumn<int>("beeps");
    QTest::newRow("March 1996") << At(1996, 3, 14) << 22 << QDate(1996, 3, 22) << 0;
    QTest::newRow("year 2001") << At(2001, 11, 2) << 5 << QDate(2001, 11, 5) << 0;
    // An empty cell beeps and hands over the day selected before.
    QTest::newRow("empty cell") << At(1996, 3, 14) << 0 << QDate(1996, 3, 14) << 1;
}

void TestCalendarWindow::doubleClickHandsTheDayToTheEditor()
{
    QFETCH(QDateTime, present);
    QFETCH(int, day);
    QFETCH(QDate, handed);
    QFETCH(int, beeps);
    Program program(present);
    const int handedDay = handed.day();
    // The editor closes ten minutes later by the clock, and the hand-off must then hold that time.
    const QDateTime closedAt = present.addSecs(600);

    // A stand-in editor: it takes the request, adds the day's record and
    // closes later from the event loop, as the real one does.
    std::optional<EditorRequest> seen;
    bool hiddenWhileOpen = false;
    int editorTicks = 0;
    QTimer editorTimer;
    CalendarCommands commands;
    commands.loadEditor = [&](const EditorRequest& request) -> QWidget* {
        CalendarWindow& window = *program.window;
        seen = request;
        // Read while the editor loads: the calendar must already be hidden by then.
        hiddenWhileOpen = !window.IsCalendarVisible();
        // The handed day's record is written while the editor is open, so its mark must appear
        // once the editor has closed.
        program.AddDay(present.date().year(), present.date().month(), handedDay);
        // The timer fires every 10 ms and the third tick closes the editor, so the window's event
        // loop has to keep turning in between.
        connect(&editorTimer, &QTimer::timeout, &window, [&, &window = window] {
            if (++editorTicks < 3)
                return;
            editorTimer.stop();
            // The closing steps, in order: the clock moves to closedAt, the record sets are
            // refreshed, the calendar is shown, DayEdited reports Stored with changes, and the
            // alarm timer is enabled again.
            program.clock.Set(closedAt);
            window.RefreshRecordSets();
            window.SetCalendarVisible(true);
            window.DayEdited({handed, EditorResult::Outcome::Stored, true});
            window.SetAlarmTimerEnabled(true);
        });
        editorTimer.start(10);
        return nullptr;
    };
    CalendarWindow& window = program.Start(true, std::move(commands));

    // A day of 0 picks cell 2, which is empty in March 1996 because the month starts on a Friday
    // in cell 6.
    program.DoubleClick(day ? window.Grid().CellOfDay(day).cell : 2);
    QVERIFY(seen);
    QCOMPARE(seen->day, handed);
    // A double-click passes no hour, so the editor chooses its own first hour.
    QCOMPARE(seen->hour, std::optional<int>());
    QVERIFY(hiddenWhileOpen);
    // The double-click has returned with the editor open; its closing ends
    // the hand-over.
    QTRY_VERIFY(!window.IsEditorOrDialogOpen());
    QCOMPARE(editorTicks, 3);  // the editor's events went on meanwhile
    QVERIFY(window.isVisible());
    QCOMPARE(program.beeper.count, beeps);
    // CurrentDate holds the clock's time at the editor's closing, not at the double-click.
    QCOMPARE(window.Hand().CurrentDate, std::optional<QDateTime>(closedAt));

    const MonthGrid& grid = window.Grid();
    QCOMPARE(grid.SelectedDay, int16_t(handedDay));
    QCOMPARE(grid.HighlightedDay, int16_t(handedDay));
    const int cell = grid.CellOfDay(handedDay).cell;
    QCOMPARE(InvertedCells(window.DayGrid()), QList<int>{cell});
    QVERIFY(!Ink(window.DayGrid(), cell, kCyan).isEmpty());  // the new record's mark, inverted
}

// With a real pointer the release of a double-click can land outside every
// window once the editor is up; the next double-click must still hand over
// the day it was made on.
void TestCalendarWindow::doubleClickAfterALostReleaseOpensTheDayClicked()
{
    // Each double-click follows the window's return at once, inside the
    // interval in which it ignores presses after being shown again.
    struct Back {
        // Saves the double-click interval and restores it in its destructor, so a failed check
        // that returns early still puts it back.
        int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        ~Back() { QGuiApplication::styleHints()->setMouseDoubleClickInterval(interval); }
    } back;
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
    Program program(At(1996, 3, 14));
    QStringList handed;
    CalendarCommands commands;
    commands.loadEditor = [&](const EditorRequest& request) -> QWidget* {
        handed << QString::number(request.day.day());
        // Shows the calendar again on the next turn of the event loop, not from within the hook.
        QTimer::singleShot(0, program.window.get(), [&] { program.window->SetCalendarVisible(true); });
        return nullptr;
    };
    CalendarWindow& window = program.Start(true, std::move(commands));

    PictureBox& dayGrid = window.DayGrid();
    const auto pressTwice = [&](int day, bool release) {
        // CellPoint gives window coordinates, and mapFrom turns them into the day grid's own.
        const QPoint at = dayGrid.mapFrom(&window, program.CellPoint(window.Grid().CellOfDay(day).cell));
        // Press, release, press, double-click; the last release is held back unless release is
        // true, as if it had landed outside every window.
        QTest::mousePress(&dayGrid, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&dayGrid, Qt::LeftButton, {}, at);
        QTest::mousePress(&dayGrid, Qt::LeftButton, {}, at);
        QTest::mouseDClick(&dayGrid, Qt::LeftButton, {}, at);
        // The stand-in editor gives the window back from the event loop.
        QTRY_VERIFY(!window.IsEditorOrDialogOpen());
        if (release)
            QTest::mouseRelease(&dayGrid, Qt::LeftButton, {}, at);
    };
    // Two double-clicks in a row whose releases are lost, then one whose release arrives; each
    // must hand over its own day.
    pressTwice(22, false);
    pressTwice(9, false);
    pressTwice(27, true);
    QCOMPARE(handed, (QStringList{"22", "9", "27"}));

    // A single click after the lost release selects its day.
    pressTwice(5, false);
    const QPoint at = dayGrid.mapFrom(&window, program.CellPoint(window.Grid().CellOfDay(18).cell));
    // Sent to the day grid after the fifth was handed over without a release.
    QTest::mouseClick(&dayGrid, Qt::LeftButton, {}, at);
    QCOMPARE(window.Grid().SelectedDay, int16_t(18));
    QCOMPARE(InvertedCells(dayGrid), QList<int>{window.Grid().CellOfDay(18).cell});
}

void TestCalendarWindow::handOverWithoutAnEditorComesBack()
{
    Program program(At(1996, 3, 14));
    CalendarWindow& window = program.Start();
    // Started without a loadEditor hook, the window must come back visible with day 14 still
    // highlighted.
    window.OpenDayEditor();
    QVERIFY(window.isVisible());
    QCOMPARE(InvertedCells(window.DayGrid()), QList<int>{window.Grid().CellOfDay(14).cell});
}

void TestCalendarWindow::abandonedEventLeavesOneLine_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    // ".*" matches whatever the database puts before its message.
    QTest::newRow("planner table gone, slider moved")
        << "table" << "quorvale.calendar: the month is drawn without its marks: .*no such table: planner";
    QTest::newRow("editor cannot open the file")
        << "editor" << "quorvale.store: OpenDayEditor abandoned for day 19960314: unable to open database file";
    QTest::newRow("printer set-up fails") << "printer" << "quorvale.calendar: PrintSetup abandoned: no printer";
}

// The program shows no message for an abandoned event, so one line on
// standard error is all that tells of a damaged file or a bug.
void TestCalendarWindow::abandonedEventLeavesOneLine()
{
    QFETCH(QString, fault);
    QFETCH(QString, line);
    Program program(At(1996, 3, 14));
    CalendarCommands commands;
    // Each hook throws, and the window must carry on, leaving exactly one log line behind.
    commands.loadEditor = [](const EditorRequest&) -> QWidget* { throw DatabaseError("unable to open database file"); };
    commands.printSetup = [] { throw std::runtime_error("no printer"); };
    CalendarWindow& window = program.Start(true, std::move(commands));

    // Set up after Start, so the count below covers only the failing event.
    LogCapture log;
    if (fault == "table") {
        // Drops the planner table over a separate connection; the next slider move then draws the
        // month without marks.
        SqliteDb(program.Path(), SqliteDb::Mode::ReadWrite).Exec("DROP TABLE planner");
        Named<Slider>(window, "MonthSlider").SetValue(5);
    } else if (fault == "editor") {
        program.DoubleClick(window.Grid().CellOfDay(14).cell);
        // The window is visible again after the editor failed to load.
        QVERIFY(window.isVisible());
    } else {
        MenuCommand(window, "PrintSetupMenu").trigger();
    }
    QCOMPARE(log.lines.size(), 1);
    // The pattern is anchored at both ends, so it must match the whole line.
    QVERIFY2(QRegularExpression('^' + line + '$').match(log.lines[0]).hasMatch(), qPrintable(log.lines[0]));
}

void TestCalendarWindow::laterStartUpKeepsTheFirstDatabase()
{
    Program program(At(1996, 3, 14));
    CalendarWindow& window = program.Start();
    program.AddDay(1996, 3, 8);
    const QString opened = window.DatabasePath();

    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // Runs the start-up again in an empty directory; the window must keep its first database and
    // create no file there.
    StartUpIn(window, elsewhere.path());

    QCOMPARE(window.DatabasePath(), opened);
    QCOMPARE(window.Planner().DatabaseName(), opened);
    QVERIFY(!QFile::exists(DatabasePathIn(elsewhere.path())));
    // The red mark on day 8 shows that the planner set still reads the first file.
    window.RedrawMonthView();
    QVERIFY(!Ink(window.DayGrid(), window.Grid().CellOfDay(8).cell, kRed).isEmpty());
}

void TestCalendarWindow::lockedFileDrawsTheMonthAndLetsKeysThrough()
{
    Program program(At(1996, 3, 14));
    CalendarWindow& window = program.Start();
    program.AddDay(1996, 5, 9);
    const MonthGrid& grid = window.Grid();
    // Static, so that the hook lambda can reach it without a capture; it is reset because the
    // static outlives each run.
    static int waits = 0;
    waits = 0;
    SqliteDb::SetWaitHook([] { ++waits; });
    // Removes the wait hook when the test ends, even after a failed check.
    struct Back {
        ~Back() { SqliteDb::SetWaitHook(nullptr); }
    } back;
    LogCapture log;

    // Another program holds the file.
    auto locker = std::make_unique<SqliteDb>(program.Path(), SqliteDb::Mode::ReadWrite);
    // An exclusive transaction holds the file's lock, so the window's reads cannot get at the
    // planner.
    locker->Exec("BEGIN EXCLUSIVE");
    window.DayGrid().setFocus();
    // Two PageDowns from March arrive at May.
    QTest::keyClick(&window.DayGrid(), Qt::Key_PageDown);
    QTest::keyClick(&window.DayGrid(), Qt::Key_PageDown);
    // Both keys were taken in order, and nothing waited for the lock.
    QCOMPARE(grid.ViewMonth, int16_t(5));
    QCOMPARE(waits, 0);
    // The month is drawn whole but for its marks.
    const QImage title = window.TitleStrip().Image();
    QCOMPARE(InvertedCells(window.DayGrid()), QList<int>{grid.CellOfDay(14).cell});
    QVERIFY(!Ink(window.DayGrid(), grid.CellOfDay(20).cell, kBlack).isEmpty());
    QCOMPARE(Ink(window.DayGrid(), grid.CellOfDay(9).cell, kRed), QRect());
    // One log line in all for the failed drawing under the lock.
    QCOMPARE(log.lines.size(), 1);

    // Once the file is free, the marks come back by themselves.
    locker->Exec("COMMIT");
    locker.reset();
    // QTRY_VERIFY turns the event loop until the window redraws the marks by itself, with no key
    // pressed and no slider moved.
    QTRY_VERIFY(!Ink(window.DayGrid(), grid.CellOfDay(9).cell, kRed).isEmpty());
    QCOMPARE(window.TitleStrip().Image(), title);
    QCOMPARE(InvertedCells(window.DayGrid()), QList<int>{grid.CellOfDay(14).cell});
    // Getting the marks back adds no further log line.
    QCOMPARE(log.lines.size(), 1);
}

QTEST_MAIN(TestCalendarWindow)
#include "test_calendar_window.moc"
