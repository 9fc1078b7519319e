// Reads the running program's day grid through the assistive stack a screen
// reader uses: the program on a private X server and session bus, AT-SPI's
// bus launcher on that bus, and pyatspi walking the tree.

#include "calendar/grid_accessible.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Walks every application on the desktop and prints, as JSON, the first
// table whose children are cells and the sliders. Waits for the program to
// appear, since its bridge registers only once its event loop runs.
constexpr const char* kReader = R"(
import json, sys, time
import pyatspi

def walk(node, found, depth=0):
    if node is None or depth > 30:
        return
    role = node.getRole()
    if role == pyatspi.ROLE_TABLE and node.childCount > 0 and 'table' not in found:
        cells = []
        for i in range(node.childCount):
            cell = node.getChildAtIndex(i)
            states = cell.getState()
            cells.append({'name': cell.name, 'role': cell.getRoleName(),
                          'selected': states.contains(pyatspi.STATE_SELECTED),
                          'focused': states.contains(pyatspi.STATE_FOCUSED)})
        found['table'] = {'name': node.name, 'cells': cells}
    if role == pyatspi.ROLE_SLIDER:
        found.setdefault('sliders', []).append(node.name)
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), found, depth + 1)

deadline = time.time() + 40
found = {}
while time.time() < deadline:
    found = {'applications': []}
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        found['applications'].append(app.name)
        if app.name == sys.argv[1]:
            app.clearCache()
            walk(app, found)
    if 'table' in found:
        break
    time.sleep(0.5)
print(json.dumps(found))
)";

// Returns once the accessibility registry answers on the session bus, as it
// does on a desktop before any program starts.
constexpr const char* kRegistryUp = R"(
import time
import pyatspi
deadline = time.time() + 30
while True:
    try:
        pyatspi.Registry.getDesktop(0).childCount
        break
    except Exception:
        if time.time() > deadline:
            raise
        time.sleep(0.2)
)";

// Listens for the events a screen reader speaks from while xdotool presses
// the key given on the program's window, and prints them as JSON.
constexpr const char* kListener = R"(
import json, subprocess, sys
import pyatspi
from gi.repository import GLib

events = []
def heard(event):
    try:
        events.append([event.type, event.source.name, event.source.getRoleName(), event.detail1])
    except Exception:
        pass

pyatspi.Registry.registerEventListener(heard, 'object:state-changed:focused', 'object:state-changed:selected')
def press():
    subprocess.run(['xdotool', 'search', '--sync', '--name', '^Quorvale', 'windowfocus', '--sync', 'key', sys.argv[1]])
    return False
GLib.timeout_add(1000, press)
GLib.timeout_add(5000, lambda: pyatspi.Registry.stop())
pyatspi.Registry.start()
print(json.dumps(events))
)";

QString PackageFile(const QString& package, const QRegularExpression& pattern)
{
    QProcess dpkg;
    dpkg.start("dpkg", {"-L", package});
    if (!dpkg.waitForFinished(20000) || dpkg.exitCode() != 0)
        return {};
    for (const QString& line : QString::fromLocal8Bit(dpkg.readAllStandardOutput()).split('\n')) {
        if (pattern.match(line).hasMatch() && QFile::exists(line))
            return line;
    }
    return {};
}

QByteArray ReadTail(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(no output)";
    return file.readAll().right(4000);
}

// A process started here and ended when the test ends.
struct Ending {
    QProcess& process;
    ~Ending()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
    }
};

// The session bus daemon forks away; it is ended by the process id it gave.
struct EndingPid {
    qint64 pid = 0;
    ~EndingPid()
    {
        if (pid > 0)
            ::kill(pid_t(pid), SIGTERM);
    }
};

struct Reading {
    QJsonObject found;
    QStringList selected;
    QStringList focused;
};

}  // namespace

class TestGridAtspi : public QObject {
    Q_OBJECT
private slots:
    void screenReaderReadsTheDays();
};

void TestGridAtspi::screenReaderReadsTheDays()
{
    const QString python = PackageFile("python3-minimal", QRegularExpression("^/usr/bin/python3(\\.\\d+)?$"));
    const QString launcher = PackageFile("at-spi2-core", QRegularExpression("/at-spi-bus-launcher$"));
    if (python.isEmpty() || launcher.isEmpty())
        QSKIP("needs Debian python3-minimal and at-spi2-core (at-spi-bus-launcher)");
    if (QProcess::execute(python, {"-c", "import pyatspi"}) != 0)
        QSKIP("needs Debian python3-pyatspi for Debian's own python3");
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        QSKIP("needs Xvfb (xvfb) and dbus-daemon (dbus-daemon)");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.remove("QT_QPA_PLATFORM");

    // A private X server; it writes the display number it chose.
    QProcess xvfb;
    xvfb.setProcessEnvironment(env);
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-dpi", "96", "-nolisten", "tcp"});
    QVERIFY(xvfb.waitForStarted());
    Ending xServer{xvfb};
    QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine(), 20000);
    const QString display = ":" + QString::fromLatin1(xvfb.readLine()).trimmed();
    env.insert("DISPLAY", display);

    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1", "--nosyslog"});
    QVERIFY(bus.waitForFinished(20000));
    const QStringList busLines = QString::fromLatin1(bus.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(busLines.size(), 2);
    EndingPid busDaemon{busLines[1].toLongLong()};
    env.insert("DBUS_SESSION_BUS_ADDRESS", busLines[0]);

    QProcess atspi;
    atspi.setProcessEnvironment(env);
    atspi.start(launcher, {"--launch-immediately"});
    QVERIFY(atspi.waitForStarted());
    Ending atspiBus{atspi};

    QProcess registryUp;
    registryUp.setProcessEnvironment(env);
    registryUp.start(python, {"-c", kRegistryUp});
    QVERIFY(registryUp.waitForFinished(60000));
    QVERIFY2(registryUp.exitCode() == 0, registryUp.readAllStandardError().constData());

    QProcess program;
    QProcessEnvironment programEnv = env;
    programEnv.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    programEnv.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(programEnv);
    program.setWorkingDirectory(dir.path());
    // To a file, not a pipe: nothing drains a pipe while the readers run,
    // and a full one would stop the program in the middle of a warning.
    const QString programOutput = dir.filePath("program-output.txt");
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setStandardOutputFile(programOutput);
    const QDate before = QDate::currentDate();
    program.start(QUORVALE_EXE, {});
    QVERIFY(program.waitForStarted());
    Ending calendar{program};

    const auto read = [&]() -> Reading {
        QProcess reader;
        reader.setProcessEnvironment(env);
        reader.start(python, {"-c", kReader, "quorvale"});
        if (!reader.waitForFinished(60000) || reader.exitCode() != 0) {
            qWarning("%s", reader.readAllStandardError().constData());
            return {};
        }
        Reading reading;
        reading.found = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
        const QJsonArray cells = reading.found["table"].toObject()["cells"].toArray();
        for (int i = 0; i < cells.size(); ++i) {
            const QJsonObject cell = cells[i].toObject();
            // Every cell is a day of the month, in order.
            if (cell["role"].toString() != "table cell" || !cell["name"].toString().contains(QString(" %1, ").arg(i + 1)))
                return {};
            if (cell["selected"].toBool())
                reading.selected << cell["name"].toString();
            if (cell["focused"].toBool())
                reading.focused << cell["name"].toString();
        }
        return reading;
    };

    // The program shows today's month with today selected.
    const Reading first = read();
    const QDate after = QDate::currentDate();
    const QJsonObject table = first.found["table"].toObject();
    // Should the program never show its grid, what it said is the clue.
    QVERIFY2(!table.isEmpty(), qPrintable(QStringLiteral("read: %1\nprogram %2, saying:\n%3")
                                              .arg(QString::fromUtf8(QJsonDocument(first.found).toJson()),
                                                   program.state() == QProcess::Running ? "running" : "ended",
                                                   QString::fromLocal8Bit(ReadTail(programOutput)))));
    const int days = int(table["cells"].toArray().size());
    QVERIFY(days == before.daysInMonth() || days == after.daysInMonth());
    QCOMPARE(first.selected.size(), 1);
    QVERIFY2(first.selected[0] == SpokenDayName(before, false) || first.selected[0] == SpokenDayName(after, false),
             qPrintable(first.selected[0]));
    QCOMPARE(first.found["sliders"].toArray(), (QJsonArray{"Month", "Year"}));

    // A real key press on the focused grid moves the selection: the screen
    // reader hears the next day selected and focused, and finds it so.
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("needs xdotool for the key press; the tree was read");
    if (QProcess::execute(python, {"-c", "from gi.repository import GLib"}) != 0)
        QSKIP("needs Debian python3-gi for the events; the tree was read");
    QProcess listener;
    listener.setProcessEnvironment(env);
    listener.start(python, {"-c", kListener, "Right"});
    QVERIFY(listener.waitForFinished(30000));
    QVERIFY2(listener.exitCode() == 0, listener.readAllStandardError().constData());
    const QJsonArray heard = QJsonDocument::fromJson(listener.readAllStandardOutput()).array();
    const QDate shown = first.selected[0] == SpokenDayName(before, false) ? before : after;
    const QString next = SpokenDayName(shown.addDays(1), false);
    const auto event = [&](const char* type) { return QJsonArray{type, next, "table cell", 1}; };
    QVERIFY2(heard.contains(event("object:state-changed:selected")), QJsonDocument(heard).toJson().constData());
    QVERIFY2(heard.contains(event("object:state-changed:focused")), QJsonDocument(heard).toJson().constData());
    QTRY_VERIFY_WITH_TIMEOUT(read().focused == QStringList{SpokenDayName(shown.addDays(1), false)}, 20000);
    QCOMPARE(read().selected, QStringList{SpokenDayName(shown.addDays(1), false)});
}

QTEST_GUILESS_MAIN(TestGridAtspi)
#include "test_grid_atspi.moc"
