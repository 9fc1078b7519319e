/*
 * Checks SystemProcessStart::Start and SplitCommandLine from process_start.h. Start is run on a
 * real shell command that writes what the started child inherited into a file, which the test then
 * polls for because the child is not waited on; it is also given lines it must refuse, with the
 * exact reason it reports. SplitCommandLine is checked against a table of expected words, and for
 * every row whose line holds nothing the shell would expand, also against what /bin/sh makes of
 * the same line through ShellWords.
 */
#include "system/process_start.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Returns an empty string while the file does not exist yet, so polling sees no lines until the
// child has written them.
QString ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The words /bin/sh makes of line, globbing off; nothing when it cannot.
std::optional<QStringList> ShellWords(const QString& line)
{
    QProcess sh;
    // "sh" becomes $0 and line becomes $1; set -f turns off globbing, eval re-parses the line into
    // positional parameters, and a syntax error makes the script exit with 2. Each word is printed
    // with a NUL after it.
    sh.start("/bin/sh", {"-c", "set -f; eval \"set -- $1\" || exit 2; for a do printf '%s\\0' \"$a\"; done",
                         "sh", line});
    // A shell that hangs or crashes stops the whole test run rather than one row.
    if (!sh.waitForFinished() || sh.exitStatus() != QProcess::NormalExit)
        qFatal("/bin/sh did not finish");
    if (sh.exitCode() != 0)
        return std::nullopt;
    QStringList words = QString::fromUtf8(sh.readAllStandardOutput()).split(QChar(0));
    // The last NUL leaves an empty final piece; "a b" gives "a\0b\0", which splits into a, b and
    // an empty string, and dropping that leaves a and b. No words gives an empty list.
    words.removeLast();
    return words;
}

}  // namespace

class TestProcessStart : public QObject {
    Q_OBJECT
private slots:
    void aStartedProgramHoldsNothingOfOurs();
    void unstartableCommandLines_data();
    void unstartableCommandLines();
    void splitsAsAShellSplitsWords_data();
    void splitsAsAShellSplitsWords();
};

void TestProcessStart::aStartedProgramHoldsNothingOfOurs()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out.txt");
    // A descriptor left open across exec, as a library might leave one.
    const int leaky = ::open(qPrintable(dir.filePath("held")), O_CREAT | O_WRONLY, 0600);
    QVERIFY(leaky >= 0);
    // Copied to descriptor 57, the fixed number the child's script looks for.
    QCOMPARE(::dup2(leaky, 57), 57);
    SystemProcessStart system;
    QString reason;
    // The child writes four lines to out: whether it still holds descriptor 57, the targets of its
    // stdin and stderr, and the sixth field of /proc/$$/stat, its session id.
    const QString check = QString("{ [ -e /proc/$$/fd/57 ] && echo leaked || echo closed; "
                                  "readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; "
                                  "cut -d' ' -f6 /proc/$$/stat; } > %1")
                              .arg(out);
    // Both descriptors are closed only once Start has returned, so they were open while the child
    // was started.
    const bool started = system.Start("/bin/sh -c \"" + check + "\"", &reason);
    ::close(57);
    ::close(leaky);
    QVERIFY2(started, qPrintable(reason));
    // Waits until all four lines are written, because the child runs detached and cannot be waited
    // on.
    QTRY_COMPARE(ReadAll(out).count('\n'), 4);
    const QStringList lines = ReadAll(out).split('\n');
    QCOMPARE(lines[0], QString("closed"));
    QCOMPARE(lines[1], QString("/dev/null"));
    QCOMPARE(lines[2], QString("/dev/null"));
    // A session id different from the test's own means the child was started in a new session.
    QVERIFY(lines[3].toLongLong() != getsid(0));
}

void TestProcessStart::unstartableCommandLines_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("reason");
    QTest::newRow("blanks only") << "   " << "the command line names no program";
    QTest::newRow("not on PATH") << "no-such-tool-here --x" << "no program \"no-such-tool-here\" on PATH";
    // A missing path is reported as the path followed by the system's error text.
    QTest::newRow("missing file") << "/nonexistent/tool" << "/nonexistent/tool: No such file or directory";
    QTest::newRow("not executable") << "DIR/notes.txt" << "DIR/notes.txt: Permission denied";
    QTest::newRow("unclosed quote") << "\"/nonexistent/a b"
                                    << "the command line cannot be split into words: a double quote is not closed";
}

void TestProcessStart::unstartableCommandLines()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // An empty notes.txt without execute permission, for the "not executable" row.
    QFile notes(dir.filePath("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    // "DIR" in a row stands for the temporary directory and is replaced in both the line and the
    // expected reason.
    commandLine.replace("DIR", dir.path());
    reason.replace("DIR", dir.path());
    SystemProcessStart system;
    QString why;
    QVERIFY(!system.Start(commandLine, &why));
    QCOMPARE(why, reason);
}

void TestProcessStart::splitsAsAShellSplitsWords_data()
{
    QTest::addColumn<QString>("commandLine");
    // Nothing in words means the line does not split.
    QTest::addColumn<std::optional<QStringList>>("words");
    // The line holds nothing /bin/sh would expand, so it must split alike.
    QTest::addColumn<bool>("asShell");
    using Words = std::optional<QStringList>;
    QTest::newRow("blanks and tabs") << " a\tb   c " << Words(QStringList{"a", "b", "c"}) << true;
    QTest::newRow("blanks only") << " \t " << Words(QStringList()) << true;
    QTest::newRow("single quotes") << "/bin/sh -c 'echo started > FILE'"
                                   << Words(QStringList{"/bin/sh", "-c", "echo started > FILE"}) << true;
    QTest::newRow("quoted program") << "'/bin/echo' 'single quoted'" << Words(QStringList{"/bin/echo", "single quoted"}) << true;
    QTest::newRow("nothing special in single quotes") << R"('a\b "c" \' x)" << Words(QStringList{R"(a\b "c" \)", "x"}) << true;
    QTest::newRow("escapes in double quotes") << R"("\$ \` \" \\ \n 'q'")" << Words(QStringList{R"($ ` " \ \n 'q')"}) << true;
    QTest::newRow("backslash outside quotes") << R"(a\ b \'c \"d \\e \f)" << Words(QStringList{"a b", "'c", "\"d", "\\e", "f"})
                                              << true;
    QTest::newRow("quotes within one word") << R"('it'\''s' x"y z"w "")" << Words(QStringList{"it's", "xy zw", ""}) << true;
    QTest::newRow("backslash-newline in double quotes") << "\"a\\\nb\"" << Words(QStringList{"ab"}) << true;
    QTest::newRow("backslash-newline outside quotes") << "a\\\nb c \\\n d" << Words(QStringList{"ab", "c", "d"}) << true;
    QTest::newRow("backslash-newline in single quotes") << "'a\\\nb'" << Words(QStringList{"a\\\nb"}) << true;
    // # starts a comment only at the start of a word; the rest of the line is dropped.
    QTest::newRow("# begins a comment") << "notify #meeting 'at 10'" << Words(QStringList{"notify"}) << true;
    QTest::newRow("# within a word or quoted") << R"(a#b '#c' \#d "#e")" << Words(QStringList{"a#b", "#c", "#d", "#e"}) << true;
    QTest::newRow("a quote in a comment") << "a # it's" << Words(QStringList{"a"}) << true;
    QTest::newRow("unclosed single quote") << "'/bin/echo x" << Words() << true;
    QTest::newRow("unclosed double quote") << R"(x "a \" b)" << Words() << true;
    // A backslash with nothing after it stays in the word, as /bin/sh keeps it too.
    QTest::newRow("a final backslash stays") << R"(/bin/echo x\)" << Words(QStringList{"/bin/echo", R"(x\)"}) << true;
    // The shell would expand these, so asShell is false and only the expected words are compared.
    QTest::newRow("nothing expanded") << R"($HOME ${X} $(id) `id` ~ *.c "$HOME" "`id`")"
                                      << Words(QStringList{"$HOME", "${X}", "$(id)", "`id`", "~", "*.c", "$HOME", "`id`"})
                                      << false;
    QTest::newRow("no operators") << "a|b > c;d &" << Words(QStringList{"a|b", ">", "c;d", "&"}) << false;
}

void TestProcessStart::splitsAsAShellSplitsWords()
{
    QFETCH(QString, commandLine);
    QFETCH(std::optional<QStringList>, words);
    QFETCH(bool, asShell);
    if (asShell)
        QCOMPARE(ShellWords(commandLine), words);
    QString reason;
    QCOMPARE(SplitCommandLine(commandLine, &reason), words);
    // The reason must be set exactly when no words come back, and left empty when the line splits.
    QCOMPARE(reason.isEmpty(), words.has_value());
}

QTEST_GUILESS_MAIN(TestProcessStart)
#include "test_process_start.moc"
