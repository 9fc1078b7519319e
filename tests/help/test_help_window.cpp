#include "help/help_window.h"

#include "calendar/calendar_window.h"
#include "fakes/calendar_desk.h"
#include "system/fonts.h"
#include "widgets/twips.h"

#include "offscreen_screen.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// The program in a directory of its own, its Help command wired as at
// start-up.
struct Program : CalendarDesk {
    QPointer<HelpWindow> shown;

    Program() : CalendarDesk(QDateTime(QDate(1996, 3, 14), QTime(10, 0))) {}

    // A help window still open is closed as its EXIT closes it and is gone
    // before the calendar it refers to; no event loop is left to delete it.
    ~Program()
    {
        if (shown) {
            shown->close();
            delete shown.data();
        }
    }

    CalendarWindow& Start()
    {
        CalendarCommands commands;
        commands.showHelp = [this] { shown = HelpWindow::Load(*window); };
        Build(std::move(commands));
        return StartUp();
    }

    HelpWindow& OpenHelp()
    {
        MenuCommand(*window, "HelpMenu").trigger();
        if (!shown || !QTest::qWaitForWindowExposed(shown.data()))
            qFatal("help window not shown");
        return *shown;
    }
};

// Where the window's outer frame goes when centred on its screen.
QPoint Centred(const QWidget& window)
{
    const QRect area = window.screen()->geometry();
    const QSize outer = window.frameGeometry().size();
    return area.topLeft()
        + QPoint(int(std::lround((area.width() - outer.width()) / 2.0)),
                 int(std::lround((area.height() - outer.height()) / 2.0)));
}

bool IsDark(QRgb pixel)
{
    return qGray(pixel) < 64;
}

}  // namespace

class TestHelpWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowShowsTheNotes();
    void notesAreReadByScreenReaders();
    void ruleIsTwoPixelsThick();
    void eachOpeningIsCentred();
    void aSecondHelpBringsTheOpenOneForward();
    void closingBringsTheCalendarBack_data();
    void closingBringsTheCalendarBack();
};

void TestHelpWindow::initTestCase()
{
    InstallFontSubstitutes();
}

void TestHelpWindow::windowShowsTheNotes()
{
    Program program;
    program.Start();
    const HelpWindow& window = program.OpenHelp();

    QCOMPARE(window.windowTitle(), QString("Quorvale v1.02  -  Help"));
    QCOMPARE(window.AddNoteLine()->text(), QString("To add an appointment : Double - Click on the day."));
    QCOMPARE(window.YearLine()->text(), QString("To change the year       : Use the bottom scroll bar."));
    QCOMPARE(window.MonthLine()->text(), QString("To change the month    : Use the side scroll bar."));
    QCOMPARE(window.TodayLine()->text(), QString("To get current date       : Double - Click on TODAY  "));
    QCOMPARE(window.ExitButton()->text(), QString("EXIT"));
    QCOMPARE(window.ExitButton()->font().family(), QString("Arial"));
    QCOMPARE(window.ExitButton()->font().pointSizeF(), 7.5);
    QVERIFY(window.ExitButton()->font().bold());
    // At 96 dpi, 15 twips to the pixel.
    QCOMPARE(window.ExitButton()->geometry(), QRect(136, 376, 121, 25));
    QCOMPARE(window.TodayLine()->geometry(), QRect(16, 80, 305, 17));

    // Every note is shown whole: none runs past the end of its label.
    for (const QLabel* label : {window.AddNoteLine(), window.YearLine(), window.MonthLine(), window.TodayLine()}) {
        const int wide = label->fontMetrics().horizontalAdvance(label->text().trimmed());
        QVERIFY2(wide <= label->width(), qPrintable(label->objectName()));
    }

    // A fixed tool window of the designed client size, with neither a
    // minimize nor a maximize button.
    const QSize client(389, 406);
    QCOMPARE(window.size(), client);
    QCOMPARE(window.minimumSize(), client);
    QCOMPARE(window.maximumSize(), client);
    QCOMPARE(window.windowType(), Qt::Tool);
    QVERIFY(!(window.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(window.windowFlags() & Qt::WindowCloseButtonHint);
}

void TestHelpWindow::notesAreReadByScreenReaders()
{
    Program program;
    program.Start();
    HelpWindow& window = program.OpenHelp();
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    QVERIFY(root);
    QStringList texts, buttons;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        if (child->role() == QAccessible::StaticText)
            texts << child->text(QAccessible::Name);
        else if (child->role() == QAccessible::Button)
            buttons << child->text(QAccessible::Name);
    }
    for (const QLabel* label : {window.AddNoteLine(), window.YearLine(), window.MonthLine(), window.TodayLine()})
        QVERIFY2(texts.contains(label->text()), qPrintable(label->text()));
    QCOMPARE(buttons, QStringList{"EXIT"});
}

void TestHelpWindow::ruleIsTwoPixelsThick()
{
    Program program;
    program.Start();
    HelpWindow& window = program.OpenHelp();
    const QImage image = window.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const int y = int(std::lround(TwipsToPixels(1800) * ratio));
    const int left = int(std::lround(TwipsToPixels(120) * ratio));
    const int right = int(std::lround(TwipsToPixels(5760) * ratio));

    // Down the middle: exactly two rows dark, at the rule's height.
    QList<int> dark;
    for (int row = y - 6; row <= y + 6; ++row)
        if (IsDark(image.pixel(image.width() / 2, row)))
            dark << row;
    QCOMPARE(dark.size(), int(std::lround(2 * ratio)));
    QVERIFY(dark.first() >= y - 2 && dark.last() <= y + 2);
    // Along it: from 120 to 5760 twips.
    QVERIFY(IsDark(image.pixel(left + 1, dark.first())));
    QVERIFY(IsDark(image.pixel(right - 2, dark.first())));
    QVERIFY(!IsDark(image.pixel(left - 3, dark.first())));
    QVERIFY(!IsDark(image.pixel(right + 2, dark.first())));
}

void TestHelpWindow::eachOpeningIsCentred()
{
    Program program;
    program.Start();
    HelpWindow* first = &program.OpenHelp();
    QCOMPARE(first->frameGeometry().left(), Centred(*first).x());
    // This test's screen is lower than the window, so the window's top is
    // above the screen's and stays there. (The offscreen platform itself
    // nudges such a window down by its frame's top edge, no further.)
    const int frameTop = first->geometry().top() - first->frameGeometry().top();
    QVERIFY(first->frameGeometry().top() < 0);
    QVERIFY(std::abs(first->frameGeometry().top() - Centred(*first).y()) <= frameTop);

    first->move(first->pos() + QPoint(40, 70));
    QVERIFY(first->frameGeometry().topLeft() != Centred(*first));
    first->close();

    const HelpWindow& second = program.OpenHelp();
    QCOMPARE(second.frameGeometry().left(), Centred(second).x());
    QVERIFY(std::abs(second.frameGeometry().top() - Centred(second).y()) <= frameTop);
}

void TestHelpWindow::aSecondHelpBringsTheOpenOneForward()
{
    // Once an alarm's editor has given the calendar back beside the open
    // help window, its Help command can be chosen again.
    const auto helpWindows = [] {
        int count = 0;
        for (const QWidget* window : QApplication::topLevelWidgets())
            count += window->isVisible() && window->objectName() == "HelpWindow" ? 1 : 0;
        return count;
    };
    Program program;
    program.Start();
    const int before = helpWindows();
    HelpWindow* first = &program.OpenHelp();
    program.window->SetCalendarVisible(true);
    HelpWindow* second = &program.OpenHelp();
    QCOMPARE(second, first);
    QVERIFY2(helpWindows() == before + 1, qPrintable(QStringLiteral("%1 %2").arg(before).arg(helpWindows())));
    first->close();
    QTRY_VERIFY(program.window->isVisible());
}

void TestHelpWindow::closingBringsTheCalendarBack_data()
{
    QTest::addColumn<bool>("byExitButton");
    QTest::newRow("EXIT") << true;
    QTest::newRow("close box") << false;
}

void TestHelpWindow::closingBringsTheCalendarBack()
{
    QFETCH(bool, byExitButton);
    Program program;
    CalendarWindow& calendar = program.Start();
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    HelpWindow& window = program.OpenHelp();
    QVERIFY(!calendar.isVisible());
    // The reminders keep watching while the help window is open.
    QVERIFY(Named<QTimer>(calendar, "AlarmTimer").isActive());
    QVERIFY(Named<QTimer>(calendar, "LauncherTimer").isActive());

    if (byExitButton)
        QTest::mouseClick(window.ExitButton(), Qt::LeftButton);
    else
        window.windowHandle()->close();

    QVERIFY(calendar.isVisible());
    QTRY_VERIFY(program.shown.isNull());
    QCOMPARE(lastClosed.count(), 0);
    QVERIFY(Named<QTimer>(calendar, "AlarmTimer").isActive());
}

// Runs on an offscreen screen lower than the help window, so that the
// centring has a negative top to keep.
int main(int argc, char** argv)
{
    QTemporaryDir configDir;
    if (!UseOneOffscreenScreen(configDir.path(), 1024, 300, 96))
        return 2;
    QApplication app(argc, argv);
    TestHelpWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_help_window.moc"
