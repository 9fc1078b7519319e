// The calendar window's layout on a screen of 192 logical dots per inch,
// where a twip is twice as many pixels as at 96. The screen's resolution is
// fixed for the whole process, so this has a test program of its own.

#include "calendar/calendar_window.h"
#include "calendar/layout_checks.h"
#include "fakes/calendar_desk.h"
#include "widgets/twips.h"

#include "offscreen_screen.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

class TestLayoutAt192Dpi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void layoutFollowsTheOuterSize_data();
    void layoutFollowsTheOuterSize();
};

void TestLayoutAt192Dpi::initTestCase()
{
    QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 192.0);
    QCOMPARE(TwipsToPixels(1440), 192);
}

void TestLayoutAt192Dpi::layoutFollowsTheOuterSize_data()
{
    QTest::addColumn<float>("width");
    QTest::addColumn<float>("height");
    QTest::addColumn<float>("laidOutWidth");
    QTest::addColumn<float>("laidOutHeight");
    QTest::newRow("design size") << CalendarWindow::kDesignWidth << CalendarWindow::kDesignHeight
                                 << CalendarWindow::kDesignWidth << CalendarWindow::kDesignHeight;
    QTest::newRow("7000 x 6000") << 7000.0f << 6000.0f << 7000.0f << 6000.0f;
    QTest::newRow("odd twips") << 7013.0f << 5999.0f << 7013.0f << 5999.0f;
    QTest::newRow("too narrow") << 2000.0f << 6000.0f << 3000.0f << 6000.0f;
    QTest::newRow("both too small") << 100.0f << 100.0f << 3000.0f << 4000.0f;
}

void TestLayoutAt192Dpi::layoutFollowsTheOuterSize()
{
    QFETCH(float, width);
    QFETCH(float, height);
    QFETCH(float, laidOutWidth);
    QFETCH(float, laidOutHeight);
    CalendarDesk desk(QDateTime(QDate(1996, 3, 14), QTime(10, 0)));
    CalendarWindow& window = desk.Start();
    const calendar_layout::Layout design = calendar_layout::LayoutOf(window);
    window.SetWidth(width);
    window.SetHeight(height);
    // The size the user gave, or the smallest the window allows.
    QCOMPARE(window.Width(), laidOutWidth);
    QCOMPARE(window.Height(), laidOutHeight);
    QCOMPARE(window.frameGeometry().size(), QSize(TwipsToPixels(laidOutWidth), TwipsToPixels(laidOutHeight)));
    const QString fault = calendar_layout::LayoutFault(calendar_layout::LayoutOf(window), design);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// Runs on an offscreen screen of 192 logical dots per inch.
int main(int argc, char** argv)
{
    QTemporaryDir configDir;
    if (!UseOneOffscreenScreen(configDir.path(), 2560, 1600, 192))
        return 2;
    // Unscaled, so that the resolution reaches the window as it is rather
    // than as a device pixel ratio.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    TestLayoutAt192Dpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_layout_at_192_dpi.moc"
