/*
 * Tests a tab strip widget that shows 24 hour captions in rows of six, and the shaded marker
 * picture it can draw on a tab. Before each test, init builds a fresh strip holding captions
 * 12:00am to 11:00pm, sized 465 by 92 and shown, and cleanup destroys it; the focus test builds
 * its own window instead. Tests drive the strip through setters and through mouse and key events.
 * They then check the selected index, the tab rectangles, the Click and PointerChoice signals, and
 * grabbed pixels. The helpers build captions, count reddish pixels and send time-stamped mouse
 * events so double-click timing can be tested exactly.
 */
#include "widgets/marker_picture.h"
#include "widgets/tab_strip.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QStyleHints>
#include <QVBoxLayout>
#include <QtTest>

namespace {

QStringList HourCaptions()
{
    QStringList captions;
    for (int hour = 0; hour < 24; ++hour) {
        // Hours 0 and 12 both map to 12 because hour % 12 is 0, so hour 0 gives "12:00am", hour 12
        // gives "12:00pm" and hour 15 gives "3:00pm".
        const int shown = hour % 12 == 0 ? 12 : hour % 12;
        captions << QString("%1:00%2").arg(shown).arg(hour < 12 ? "am" : "pm");
    }
    return captions;
}

// The loose thresholds let shaded red pixels count, while the grey background at 192 on each
// channel fails because its green and blue exceed 90.
bool IsMarkerRed(QRgb pixel)
{
    return qRed(pixel) > 150 && qGreen(pixel) < 90 && qBlue(pixel) < 90;
}

// Both bounds are inclusive because QRect's right and bottom are the last pixels inside it; the
// area must lie within the image.
int RedPixelsIn(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += IsMarkerRed(image.pixel(x, y)) ? 1 : 0;
    return count;
}

// A press, a release or a double-click of the left button at a point of the
// strip, stamped with the time it was made, as the window system stamps it.
void SendMouse(TabStrip& strip, QEvent::Type type, const QPoint& at, quint64 timestamp)
{
    // Only a release reports no held buttons; a press or a double-click reports the left button as
    // held.
    const bool down = type != QEvent::MouseButtonRelease;
    QMouseEvent event(type, at, strip.mapToGlobal(at), Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    // Setting the stamp lets a test place presses a chosen number of milliseconds apart without
    // waiting in real time.
    event.setTimestamp(timestamp);
    // sendEvent delivers synchronously, so the strip has handled the event before SendMouse
    // returns.
    QApplication::sendEvent(&strip, &event);
}

}  // namespace

class TestTabStrip : public QObject {
    Q_OBJECT

private:
    // A new strip is made in each init and released in cleanup, so no selection or picture carries
    // over between tests.
    std::unique_ptr<TabStrip> strip_;

private slots:
    void init()
    {
        strip_ = std::make_unique<TabStrip>();
        // With six tabs per row, the 24 captions fill 4 rows.
        strip_->SetTabs(HourCaptions(), 6);
        strip_->resize(465, 92);
        strip_->show();
    }

    void cleanup() { strip_.reset(); }

    void markerIsAShadedRedDotOnLightGrey()
    {
        const QImage marker = MarkerPicture();
        QCOMPARE(marker.size(), QSize(12, 12));
        for (const QPoint corner : {QPoint(0, 0), QPoint(11, 0), QPoint(0, 11), QPoint(11, 11)})
            QCOMPARE(marker.pixel(corner), qRgb(192, 192, 192));
        QVERIFY(IsMarkerRed(marker.pixel(6, 6)));
        // Shaded: lighter towards the upper left than towards the lower right.
        const QColor upper = marker.pixelColor(4, 4);
        const QColor lower = marker.pixelColor(8, 8);
        QVERIFY(upper.lightness() > lower.lightness());
        // Two calls give equal images, so the picture is the same every time.
        QCOMPARE(MarkerPicture(), marker);
    }

    void tabsStandInRowsOfSix_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("rowNearPanel");
        QTest::newRow("first tab") << 0 << true;
        QTest::newRow("8:00am, row moved down") << 8 << true;
        QTest::newRow("9:00pm, last row") << 21 << true;
        QTest::newRow("8:00am, rows fixed") << 8 << false;
    }

    void tabsStandInRowsOfSix()
    {
        QFETCH(int, selected);
        QFETCH(bool, rowNearPanel);
        strip_->SetSelectedRowNearPanel(rowNearPanel);
        strip_->SetSelectedIndex(selected);
        QCOMPARE(strip_->Tabs(), 24);
        QCOMPARE(strip_->Rows(), 4);
        QCOMPARE(strip_->TabCaption(0), QString("12:00am"));
        QCOMPARE(strip_->TabCaption(15), QString("3:00pm"));

        QSet<int> rowTops;
        for (int i = 0; i < 24; ++i) {
            const QRect tab = strip_->TabRect(i);
            // The tab index is printed if a tab sticks out of the widget.
            QVERIFY2(strip_->rect().contains(tab), qPrintable(QString::number(i)));
            // TabAt and TabRect must agree at the centre of each tab.
            QCOMPARE(strip_->TabAt(tab.center()), i);
            rowTops.insert(tab.top());
            // Tabs within a row share a top and touch with no gap: each left edge is the previous
            // tab's right edge plus 1.
            if (i % 6 != 0) {
                QCOMPARE(tab.top(), strip_->TabRect(i - 1).top());
                QCOMPARE(tab.left(), strip_->TabRect(i - 1).right() + 1);
            }
        }
        QCOMPARE(rowTops.size(), 4);

        const int lowest = *std::max_element(rowTops.begin(), rowTops.end());
        const int highest = *std::min_element(rowTops.begin(), rowTops.end());
        // With rowNearPanel, the selected tab's row has the largest top, so it is lowest on
        // screen; otherwise the rows keep their order and tab 0's row is highest.
        if (rowNearPanel)
            QCOMPARE(strip_->TabRect(selected).top(), lowest);
        else
            QCOMPARE(strip_->TabRect(0).top(), highest);
    }

    void userChoiceEmitsClickWithTheTabLeft()
    {
        QSignalSpy clicks(strip_.get(), &TabStrip::Click);
        strip_->SetSelectedIndex(21);
        QCOMPARE(strip_->SelectedIndex(), 21);
        // Indices 24 and -1 are out of range and leave the selection at 21; setting the selection
        // in code emits no Click.
        strip_->SetSelectedIndex(24);
        strip_->SetSelectedIndex(-1);
        QCOMPARE(strip_->SelectedIndex(), 21);
        QCOMPARE(clicks.count(), 0);

        QTest::mouseClick(strip_.get(), Qt::LeftButton, {}, strip_->TabRect(15).center());
        QCOMPARE(strip_->SelectedIndex(), 15);
        QCOMPARE(clicks.count(), 1);
        // Click carries the previously selected index, 21, not the new one.
        QCOMPARE(clicks.takeFirst().at(0).toInt(), 21);

        // Choosing the tab already selected is no change.
        QTest::mouseClick(strip_.get(), Qt::LeftButton, {}, strip_->TabRect(15).center());
        QCOMPARE(clicks.count(), 0);

        QTest::mouseClick(strip_.get(), Qt::LeftButton, {}, strip_->TabRect(2).center());
        QCOMPARE(strip_->SelectedIndex(), 2);
        QCOMPARE(clicks.takeFirst().at(0).toInt(), 15);

        QTest::keyClick(strip_.get(), Qt::Key_Right);
        QCOMPARE(strip_->SelectedIndex(), 3);
        QCOMPARE(clicks.takeFirst().at(0).toInt(), 2);
        // Home emits Click with 3; Left on tab 0 stays put and emits nothing, so the count is 1.
        QTest::keyClick(strip_.get(), Qt::Key_Home);
        QTest::keyClick(strip_.get(), Qt::Key_Left);
        QCOMPARE(strip_->SelectedIndex(), 0);
        QCOMPARE(clicks.count(), 1);
    }

    // A real double-click from the window system: press, release,
    // double-click, release.
    void doubleClickChoosesTheTabUnderItOnce()
    {
        strip_->SetSelectedIndex(8);
        QSignalSpy clicks(strip_.get(), &TabStrip::Click);
        QSignalSpy pointer(strip_.get(), &TabStrip::PointerChoice);
        // On the window handle this sends press, release, double-click and release, yet only one
        // choice results.
        QTest::mouseDClick(strip_->windowHandle(), Qt::LeftButton, {}, strip_->TabRect(18).center());
        QCOMPARE(strip_->SelectedIndex(), 18);
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(pointer.count(), 1);
        QCOMPARE(pointer.at(0).at(0).toInt(), 18);
    }

    // The strip starts on 8:00am, with the 6:00am row next to the panel;
    // each press is made where 6:00pm is drawn then. Once 6:00pm is chosen,
    // its row moves down and 6:00am is drawn there.
    void laterPressesOfOneGestureChooseNothing_data()
    {
        QTest::addColumn<QList<int>>("pressTimes");
        QTest::addColumn<int>("shift");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("clicks");
        // Both bounds come from the platform's style hints, so the edge cases follow whatever
        // system runs the test.
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        const int distance = QGuiApplication::styleHints()->mouseDoubleClickDistance();
        QTest::newRow("one click") << QList<int>{0} << 0 << 18 << 1;
        QTest::newRow("double-click") << QList<int>{0, 80} << 0 << 18 << 1;
        QTest::newRow("triple-click") << QList<int>{0, 80, 160} << 0 << 18 << 1;
        // Each press falls within the interval of the one before, though the last is nearly three
        // intervals after the first.
        QTest::newRow("quadruple-click, each within the time of the last")
            << QList<int>{0, interval - 10, 2 * interval - 20, 3 * interval - 30} << 0 << 18 << 1;
        QTest::newRow("second press shaken within the distance") << QList<int>{0, 80} << distance << 18 << 1;
        // The first press picks 18, whose row then moves down so that 6:00am is drawn at the
        // pressed spot; a press counted as new therefore chooses 6 and emits a second Click.
        QTest::newRow("second click after the double-click time") << QList<int>{0, interval + 1} << 0 << 6 << 2;
        QTest::newRow("second click beyond the distance") << QList<int>{0, 80} << distance + 1 << 6 << 2;
    }

    void laterPressesOfOneGestureChooseNothing()
    {
        QFETCH(QList<int>, pressTimes);
        QFETCH(int, shift);
        QFETCH(int, selected);
        QFETCH(int, clicks);
        strip_->SetSelectedIndex(8);
        const QPoint first = strip_->TabRect(18).center();
        QSignalSpy chosen(strip_.get(), &TabStrip::Click);
        QSignalSpy pointer(strip_.get(), &TabStrip::PointerChoice);
        const quint64 start = 100000;
        for (int i = 0; i < pressTimes.size(); ++i) {
            // Only the later presses are moved right by shift pixels; the first always lands on
            // 6:00pm's centre.
            const QPoint at = first + QPoint(i == 0 ? 0 : shift, 0);
            const quint64 time = start + quint64(pressTimes[i]);
            // The second press of a double-click comes as a double-click
            // alone; a third comes as a press again.
            SendMouse(*strip_, i % 2 == 1 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at, time);
            // Each release follows its press by 40 ms, well inside any press-to-press gap in the
            // data.
            SendMouse(*strip_, QEvent::MouseButtonRelease, at, time + 40);
        }
        QCOMPARE(strip_->SelectedIndex(), selected);
        QCOMPARE(chosen.count(), clicks);
        QCOMPARE(pointer.count(), clicks);
    }

    // The pointer leaves the keyboard focus where it was (the window puts it
    // where the choice leads); Tab brings it to the strip, and the arrows
    // then move between the tabs.
    void onlyTheKeyboardFocusesTheStrip()
    {
        // The shared strip is dropped and a window is built with a line edit placed before the
        // strip in Tab order.
        strip_.reset();
        QWidget window;
        auto* before = new QLineEdit(&window);
        auto* strip = new TabStrip(&window);
        strip->SetTabs(HourCaptions(), 6);
        strip->setMinimumSize(465, 92);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(strip);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        before->setFocus();
        QSignalSpy pointer(strip, &TabStrip::PointerChoice);

        QTest::mouseClick(strip, Qt::LeftButton, {}, strip->TabRect(15).center());
        QCOMPARE(strip->SelectedIndex(), 15);
        QCOMPARE(pointer.count(), 1);
        // A pointer choice leaves the focus on the line edit.
        QCOMPARE(QApplication::focusWidget(), before);

        // A press on the tab already chosen is still a choice by the pointer.
        QTest::mouseClick(strip, Qt::LeftButton, {}, strip->TabRect(15).center());
        QCOMPARE(pointer.count(), 2);

        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), strip);
        QTest::keyClick(strip, Qt::Key_Right);
        QCOMPARE(strip->SelectedIndex(), 16);
        QTest::keyClick(strip, Qt::Key_Up);
        QTest::keyClick(strip, Qt::Key_Up);
        // Each Up moves back one tab, as Left does, so two presses take 16 to 14.
        QCOMPARE(strip->SelectedIndex(), 14);
        // Key moves do not emit PointerChoice, so the count stays at the two mouse clicks.
        QCOMPARE(pointer.count(), 2);
    }

    void pictureShowsOnItsTabOnly()
    {
        strip_->SetSelectedIndex(21);
        strip_->SetTabPicture(8, MarkerPicture());
        strip_->SetTabPicture(30, MarkerPicture());
        QVERIFY(strip_->HasTabPicture(8));
        QVERIFY(!strip_->HasTabPicture(9));

        const QImage shot = strip_->grab().toImage();
        // Tab 8 must show at least 40 red pixels, while every other tab shows none.
        QVERIFY(RedPixelsIn(shot, strip_->TabRect(8)) >= 40);
        for (int i = 0; i < 24; ++i) {
            if (i != 8)
                QCOMPARE(RedPixelsIn(shot, strip_->TabRect(i)), 0);
        }

        // A null image removes the picture from tab 8.
        strip_->SetTabPicture(8, QImage());
        QVERIFY(!strip_->HasTabPicture(8));
        QCOMPARE(RedPixelsIn(strip_->grab().toImage(), strip_->TabRect(8)), 0);
    }
};

// QTEST_MAIN creates the application and runs each private slot; the moc include is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestTabStrip)
#include "test_tab_strip.moc"
