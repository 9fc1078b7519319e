#pragma once

// The calendar window's title strip and day grid, pixel for pixel, against
// images checked in under fixtures/. Shared by the program at the usual pixel
// density and the one at twice it, since Qt's scale factor is fixed for a
// whole process.
//
// With QUORVALE_WRITE_FIXTURES=1 the images are written instead of compared;
// do that only with drawing code whose look is known to be right. PNG is
// lossless; quality 0 is its strongest compression.

#include "calendar/calendar_window.h"
#include "db/data_control.h"
#include "fakes/calendar_desk.h"
#include "store/day_key.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <memory>

namespace month_pixels {

struct Marked {
    int year;
    int month;
    QList<int> days;
};

// Days with records in the planner; every month of the table has some but
// 1998-02, which shows that no marks means no marks.
inline const QList<Marked>& MarkedDays()
{
    static const QList<Marked> days{
        {1996, 9, {1, 15, 30}},
        {1997, 3, {1, 2, 31}},
        {1996, 2, {29}},
        {2000, 4, {7, 8, 30}},
        {2004, 5, {1, 16, 31}},
        {1996, 3, {14}},
    };
    return days;
}

// The widget as painted over its window's background. QWidget::grab leaves
// the device pixels that a widget with an opaque paint event does not cover
// as they happened to be in memory (a sunken border's lines at twice the
// density leave some), so the image starts from the colour that shows
// through on the screen.
inline QImage Grab(QWidget& widget)
{
    const qreal ratio = widget.devicePixelRatioF();
    QImage image(widget.size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(widget.window()->palette().color(QPalette::Window));
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The first pixel that differs, for a message that says where to look.
inline QString FirstDifference(const QImage& shown, const QImage& expected)
{
    if (shown.size() != expected.size())
        return QString("size %1x%2, expected %3x%4")
            .arg(shown.width()).arg(shown.height()).arg(expected.width()).arg(expected.height());
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) != expected.pixel(x, y))
                return QString("pixel %1, %2 is #%3, expected #%4")
                    .arg(x).arg(y)
                    .arg(shown.pixel(x, y) & 0xffffff, 6, 16, QChar('0'))
                    .arg(expected.pixel(x, y) & 0xffffff, 6, 16, QChar('0'));
    return {};
}

class MonthPixels : public QObject {
    Q_OBJECT
public:
    explicit MonthPixels(int dpi) : dpi_(dpi) {}

private slots:
    void initTestCase()
    {
        QCOMPARE(qApp->devicePixelRatio(), dpi_ / 96.0);
        desk_ = std::make_unique<CalendarDesk>(QDateTime(QDate(1996, 3, 14), QTime(10, 0)));
        QVERIFY(desk_->Prepare().ok);
        DataControl data;
        data.SetDatabaseName(desk_->Path());
        data.SetRecordSource("planner");
        data.Refresh();
        for (const Marked& month : MarkedDays())
            for (int day : month.days) {
                data.Recordset().AddNew();
                data.Recordset().Fields("Date").SetValue(DayKey(month.year, month.month, day));
                data.Recordset().Update();
            }
        CalendarWindow& window = desk_->Start();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

    void cleanupTestCase() { desk_.reset(); }

    void monthLooksAsItAlwaysHas_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<bool>("focused");
        // Rows in this order, each a month other than the last: a move within
        // the month would draw only the highlight.
        QTest::newRow("Sunday first, 30 days, marks on first and last") << QDate(1996, 9, 15) << true;
        QTest::newRow("Saturday first, 31 days, six rows") << QDate(1997, 3, 31) << true;
        QTest::newRow("leap February, marked day selected") << QDate(1996, 2, 29) << true;
        QTest::newRow("Sunday first, 28 days, four rows, no marks") << QDate(1998, 2, 1) << true;
        QTest::newRow("Saturday first, 30 days, unfocused") << QDate(2000, 4, 8) << false;
        QTest::newRow("Saturday first, 31 days, first day") << QDate(2004, 5, 1) << true;
        QTest::newRow("start-up month, unfocused") << QDate(1996, 3, 14) << false;
    }

    void monthLooksAsItAlwaysHas()
    {
        QFETCH(QDate, day);
        QFETCH(bool, focused);
        CalendarWindow& window = *desk_->window;
        auto* grid = window.findChild<QWidget*>("DayGrid");
        auto* title = window.findChild<QWidget*>("TitleStrip");
        QVERIFY(grid && title);
        if (focused)
            grid->setFocus();
        else
            grid->clearFocus();
        QCOMPARE(grid->hasFocus(), focused);
        window.ShowDay(day);

        const QString stem = QString("%1_%2dpi_").arg(day.toString("yyyy_MM_dd")).arg(dpi_) + (focused ? "focused_" : "");
        const QList<std::pair<QString, QWidget*>> parts{{stem + "title.png", title}, {stem + "grid.png", grid}};
        const QDir fixtures(QStringLiteral(QUORVALE_TESTS_DIR "/calendar/fixtures"));
        for (const auto& [name, widget] : parts) {
            const QImage shown = Grab(*widget);
            QCOMPARE(shown.devicePixelRatio(), dpi_ / 96.0);
            if (qEnvironmentVariableIntValue("QUORVALE_WRITE_FIXTURES") == 1) {
                QVERIFY(shown.save(fixtures.filePath(name), "PNG", 0));
                continue;
            }
            QImage expected(fixtures.filePath(name));
            QVERIFY2(!expected.isNull(), qPrintable(fixtures.filePath(name)));
            expected = expected.convertToFormat(QImage::Format_RGB32);
            const QString difference = FirstDifference(shown, expected);
            if (!difference.isEmpty())
                shown.save(QDir::temp().filePath(name), "PNG");
            QVERIFY2(difference.isEmpty(), qPrintable(name + ": " + difference + " (shown in " + QDir::temp().filePath(name) + ")"));
        }
    }

private:
    int dpi_;
    std::unique_ptr<CalendarDesk> desk_;
};

}  // namespace month_pixels
