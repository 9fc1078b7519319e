/*
 * Checks, table by table, the rules by which text from a file or a server is matched against,
 * added to, cleaned for and swapped within a planner note. Each _data slot fills a table that the
 * slot of the same name reads row by row, calling one function and comparing its result.
 * Throughout, CR LF, a lone CR and a lone LF all end a line, and a text counts only where it fills
 * whole lines of the note. Controls other than tab and line ends are left out when a text is
 * matched. Each function is called directly, with no file or sync around it.
 */
#include "store/note_text.h"

#include <QTest>

#include <optional>

namespace {

// A text with one character given by its code, which a literal cannot hold
// (NUL) or shows poorly (controls).
QString With(const QString& before, char16_t code, const QString& after)
{
    // QChar makes one UTF-16 unit from the code, so a NUL sits inside the QString instead of
    // ending the text as it would in a C string literal.
    return before + QChar(code) + after;
}

}  // namespace

// How a text from a file or a server joins a note, read from the functions
// themselves rather than through an import or a sync.
class TestNoteText : public QObject {
    Q_OBJECT
private slots:
    // A text is held only when it fills whole lines of the note: "Dentist at 9" and "Dentist"
    // followed by a tab are not held. A text of two lines is held only where those lines follow
    // each other.
    void holds_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("holds");
        QTest::newRow("empty note") << "" << "Dentist" << false;
        QTest::newRow("the whole note") << "Dentist" << "Dentist" << true;
        QTest::newRow("a line after CR LF") << "Call mum\r\nDentist" << "Dentist" << true;
        QTest::newRow("between lone CRs") << "a\rDentist\rb" << "Dentist" << true;
        QTest::newRow("part of a line") << "Dentist at 9" << "Dentist" << false;
        QTest::newRow("with a tab after it") << "Dentist\t" << "Dentist" << false;
        QTest::newRow("a control in the note") << With("Den", 0x01, "tist") << "Dentist" << true;
        QTest::newRow("a control in the text") << "Dentist" << With("Dentist", 0x1b, "") << true;
        QTest::newRow("two lines together") << "x\r\nline one\r\nline two" << "line one\nline two" << true;
        QTest::newRow("two lines apart") << "line one\r\nx\r\nline two" << "line one\nline two" << false;
    }
    void holds()
    {
        QFETCH(QString, note);
        QFETCH(QString, text);
        QFETCH(bool, holds);
        QCOMPARE(NoteHolds(note, text), holds);
    }

    void blank_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("blank");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("blanks, tabs and line ends") << " \t\r\n " << true;
        QTest::newRow("a no-break space") << With("", 0xa0, "") << true;
        QTest::newRow("a word among blanks") << "  x\r\n" << false;
        QTest::newRow("a control only") << With("", 0x01, "") << false;
    }
    void blank()
    {
        QFETCH(QString, note);
        QFETCH(bool, blank);
        QCOMPARE(NoteIsBlank(note), blank);
        // The planner file's bytes read alike.
        const QByteArray bytes = note.toUtf8();
        // The same note as UTF-8 bytes must give the same answer, even where the no-break space
        // becomes the two bytes C2 A0.
        QCOMPARE(NoteIsBlank(std::string_view(bytes.constData(), size_t(bytes.size()))), blank);
    }

    // A note that does not end in a line end gets CR LF before the text. One that ends in CR LF,
    // LF or a lone CR keeps that end and gets none added. A note of blanks is not treated as
    // empty.
    void appended_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("appended");
        QTest::newRow("empty note") << "" << "Dentist" << "Dentist";
        QTest::newRow("a line of its own") << "Call mum" << "Dentist" << "Call mum\r\nDentist";
        QTest::newRow("after a CR LF") << "Call mum\r\n" << "Dentist" << "Call mum\r\nDentist";
        QTest::newRow("after a lone LF") << "Call mum\n" << "Dentist" << "Call mum\nDentist";
        QTest::newRow("after a lone CR") << "Call mum\r" << "Dentist" << "Call mum\rDentist";
        QTest::newRow("after blanks only") << "   " << "Dentist" << "   \r\nDentist";
    }
    void appended()
    {
        QFETCH(QString, note);
        QFETCH(QString, text);
        QFETCH(QString, appended);
        QCOMPARE(NoteAppended(note, text), appended);
    }

    // The one rule by which a text from a file or a server joins a note.
    void joined_data()
    {
        // Unlike appending, a note of blanks gives way to the text, a text already held is not
        // added twice, and a blank text leaves the note as it is.
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("joined");
        QTest::newRow("an empty note") << "" << "Dentist" << "Dentist";
        QTest::newRow("a note of blanks gives way") << " \t\r\n" << "Dentist" << "Dentist";
        QTest::newRow("a line of its own") << "Call mum" << "Dentist" << "Call mum\r\nDentist";
        QTest::newRow("held already") << "Call mum\r\nDentist" << "Dentist" << "Call mum\r\nDentist";
        QTest::newRow("a blank text adds nothing") << "Call mum" << "  " << "Call mum";
        QTest::newRow("after a line end") << "Call mum\n" << "Dentist" << "Call mum\nDentist";
    }
    void joined()
    {
        QFETCH(QString, note);
        QFETCH(QString, text);
        QFETCH(QString, joined);
        QCOMPARE(NoteJoined(note, text), joined);
    }

    // Controls below space, and DEL, are removed, except tab, CR and LF; a C1 control such as 0x85
    // is kept.
    void showable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("showable");
        QTest::newRow("plain") << "Dentist at 9" << "Dentist at 9";
        QTest::newRow("tabs and line ends stay") << "a\tb\r\nc\rd\n" << "a\tb\r\nc\rd\n";
        QTest::newRow("NUL") << With("a", 0x00, "b") << "ab";
        QTest::newRow("escape") << With("", 0x1b, "[31mred") << "[31mred";
        QTest::newRow("DEL") << With("del", 0x7f, "") << "del";
        QTest::newRow("a C1 control stays") << With("next", 0x85, "line") << With("next", 0x85, "line");
        QTest::newRow("nothing but controls") << With("", 0x07, With("", 0x08, "")) << "";
    }
    void showable()
    {
        QFETCH(QString, text);
        QFETCH(QString, showable);
        QCOMPARE(NoteShowable(text), showable);
    }

    // The rebuilt note joins its lines with CR LF even where the note or the replacement used LF.
    // A line taken out takes its line end with it, and only the first matching line is replaced.
    // An empty optional means no exact run of whole lines was found, as when the line was edited
    // or a control typed into it.
    void replaced_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<std::optional<QString>>("replaced");
        QTest::newRow("a line changed") << "a\r\nDentist\r\nb" << "Dentist" << "Doctor"
                                        << std::optional<QString>("a\r\nDoctor\r\nb");
        QTest::newRow("a line taken out") << "a\r\nDentist\r\nb" << "Dentist" << ""
                                          << std::optional<QString>("a\r\nb");
        QTest::newRow("the whole note taken out") << "Dentist" << "Dentist" << "" << std::optional<QString>("");
        QTest::newRow("one line for two") << "a\nDentist" << "Dentist" << "X\nY"
                                          << std::optional<QString>("a\r\nX\r\nY");
        QTest::newRow("two lines for one") << "x\r\nline one\r\nline two\r\ny" << "line one\r\nline two" << "z"
                                           << std::optional<QString>("x\r\nz\r\ny");
        QTest::newRow("the first of two") << "D\r\nD" << "D" << "E" << std::optional<QString>("E\r\nD");
        QTest::newRow("the line was edited here") << "a\r\nDentist, moved" << "Dentist" << "Doctor"
                                                  << std::optional<QString>();
        QTest::newRow("a control typed into it") << With("Den", 0x01, "tist") << "Dentist" << "X"
                                                 << std::optional<QString>();
    }
    void replaced()
    {
        QFETCH(QString, note);
        QFETCH(QString, text);
        QFETCH(QString, replacement);
        QFETCH(std::optional<QString>, replaced);
        QCOMPARE(NoteReplaced(note, text, replacement), replaced);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestNoteText)
#include "test_note_text.moc"
