/*
 * Tests the file-open wrapper. NameFiltersFromFilter turns pipe-separated description and pattern
 * pairs into Qt name filters, and QtFileOpenDialog::ShowOpen returns the chosen path, or no value
 * when cancelled. ShowOpen blocks in the dialog's own loop, so each answer is queued beforehand
 * through AnswerDialog and runs once that loop starts.
 */
#include "widgets/file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TestFileDialog : public QObject {
    Q_OBJECT

private:
    // Answers the dialog that ShowOpen is about to run, from inside its loop.
    static void AnswerDialog(std::function<void(QFileDialog*)> answer)
    {
        // A zero timer fires only after control reaches the modal loop, when the dialog is the
        // active modal widget; a failing QVERIFY here leaves only this lambda.
        QTimer::singleShot(0, [answer] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            answer(dialog);
        });
    }

private slots:
    void oldFiltersBecomeNameFilters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");
        // As the rows expect, semicolon lists become space lists, *.* becomes *, a trailing pipe
        // adds no entry, a missing description falls back to the pattern, and an empty filter
        // gives no entries.
        QTest::newRow("all files") << "All Files (*.*)|*.*|" << QStringList{"All Files (*)"};
        QTest::newRow("two entries") << "Programs (*.exe;*.com)|*.exe;*.com|Text|*.txt"
                                     << QStringList{"Programs (*.exe *.com)", "Text (*.txt)"};
        QTest::newRow("no description") << "|*.*|" << QStringList{"* (*)"};
        QTest::newRow("empty") << "" << QStringList{};
    }

    void oldFiltersBecomeNameFilters()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        QCOMPARE(NameFiltersFromFilter(filter), expected);
    }

    void dialogGivesTheChosenFileOrNothing()
    {
        QTemporaryDir dir;
        // A name with no extension and with a space checks that the path comes back exactly as
        // chosen under the * filter.
        const QString file = dir.filePath("run report");  // no dot, a blank
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QtFileOpenDialog dialog;

        AnswerDialog([](QFileDialog* d) { d->reject(); });
        // Cancelling must give no value at all, not an empty string.
        QCOMPARE(dialog.ShowOpen(nullptr, "All Files (*.*)|*.*|"), std::nullopt);

        AnswerDialog([&](QFileDialog* d) {
            QCOMPARE(d->nameFilters(), QStringList{"All Files (*)"});
            d->setDirectory(dir.path());
            d->selectFile(file);
            static_cast<QDialog*>(d)->accept();
        });
        QCOMPARE(dialog.ShowOpen(nullptr, "All Files (*.*)|*.*|"), std::optional<QString>(file));
    }
};

QTEST_MAIN(TestFileDialog)
#include "test_file_dialog.moc"
