#include "widgets/twips.h"
#include "widgets/window_geometry.h"

#include <QScreen>
#include <QtTest>

namespace {

// A window as the program's are: laid out at each resize event.
class Window : public QWidget {
public:
    int layouts = 0;
    WindowGeometry geometry{*this, [this] { ++layouts; }};

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        geometry.CountResize();
        ++layouts;
    }
};

}  // namespace

class TestWindowGeometry : public QObject {
    Q_OBJECT

private slots:
    // A size in twips that pixels cannot hold exactly reads back as set,
    // shown or hidden; each change is laid out once, a hidden window's at
    // once, though its resize event waits for the showing.
    void sizeReadsBackAsSet_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("hidden") << false;
        QTest::newRow("shown") << true;
    }
    void sizeReadsBackAsSet()
    {
        QFETCH(bool, shown);
        Window window;
        WindowGeometry& geometry = window.geometry;
        window.resize(100, 100);
        if (shown) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        window.layouts = 0;
        geometry.SetOuterSize(Qt::Horizontal, 5003);
        geometry.SetOuterSize(Qt::Vertical, 4001);
        QCOMPARE(geometry.OuterSize(Qt::Horizontal), 5003.0f);
        QCOMPARE(geometry.OuterSize(Qt::Vertical), 4001.0f);
        QCOMPARE(window.frameGeometry().size(), QSize(TwipsToPixels(5003), TwipsToPixels(4001)));
        QCOMPARE(window.layouts, 2);

        // A size the user gives by other means is read in twips.
        window.resize(window.width() + 15, window.height());
        QCOMPARE(geometry.OuterSize(Qt::Horizontal), float(PixelsToTwips(window.frameGeometry().width())));
    }

    // Centred before it is shown, the window is centred again once shown,
    // and kept wholly on the screen.
    void centredOnceShown()
    {
        QWidget window;
        WindowGeometry geometry(window);
        window.resize(300, 200);
        geometry.CentreOuterSize(QSizeF(PixelsToTwips(300), PixelsToTwips(200)));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        geometry.FollowFrame();
        const QRect screen = window.screen()->geometry();
        const QRect outer = window.frameGeometry();
        QVERIFY(std::abs((outer.left() - screen.left()) - (screen.right() - outer.right())) <= 1);
        QVERIFY(std::abs((outer.top() - screen.top()) - (screen.bottom() - outer.bottom())) <= 1);

        window.move(screen.right() - 10, screen.bottom() - 10);
        geometry.KeepOnScreen();
        QVERIFY(window.screen()->availableGeometry().contains(window.frameGeometry()));
    }
};

QTEST_MAIN(TestWindowGeometry)
#include "test_window_geometry.moc"
