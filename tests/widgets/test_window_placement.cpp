#include "widgets/window_placement.h"

#include <QtTest>

class TestWindowPlacement : public QObject {
    Q_OBJECT

private slots:
    // Every window centres the same way: a half pixel goes down and right,
    // and a window larger than its screen starts before the screen's corner.
    void centredCorner_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSizeF>("outer");
        QTest::addColumn<QPoint>("corner");
        QTest::newRow("even") << QRect(0, 0, 1280, 1024) << QSizeF(480, 324) << QPoint(400, 350);
        QTest::newRow("odd") << QRect(0, 0, 1280, 1024) << QSizeF(481, 325) << QPoint(400, 350);
        QTest::newRow("fraction") << QRect(0, 0, 1280, 1024) << QSizeF(480.6, 323.4) << QPoint(400, 350);
        QTest::newRow("second screen") << QRect(1280, -200, 1920, 1080) << QSizeF(480, 300) << QPoint(2000, 190);
        QTest::newRow("larger than the screen") << QRect(0, 0, 800, 600) << QSizeF(1000, 700) << QPoint(-100, -50);
    }
    void centredCorner()
    {
        QFETCH(QRect, area);
        QFETCH(QSizeF, outer);
        QFETCH(QPoint, corner);
        QCOMPARE(CentredCorner(area, outer), corner);
    }

    // A frame that appears or changes is told once, with its growth; the
    // window moving under an unchanged frame is not.
    void frameWatchTellsChangesOnce()
    {
        QWidget window;
        window.resize(200, 100);
        FrameWatch watch;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QSize extra = window.frameGeometry().size() - window.size();
        const std::optional<QSize> first = watch.Grown(window);
        QCOMPARE(first.has_value(), !extra.isNull());
        if (first)
            QCOMPARE(*first, extra);
        window.move(window.pos() + QPoint(30, 20));
        QVERIFY(!watch.Grown(window));
        window.resize(300, 150);
        QVERIFY(!watch.Grown(window));
    }
};

QTEST_MAIN(TestWindowPlacement)
#include "test_window_placement.moc"
