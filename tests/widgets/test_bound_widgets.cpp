/*
 * Checks that text, line and check-box controls bound to planner fields through a DataControl show
 * the current record when the recordset moves or a field is rebound. It also checks that they
 * write their contents back when the record is updated. Open builds a throwaway planner table in a
 * temporary directory and keeps the DataControl in data_, so the recordset it returns lives only
 * as long as that member.
 */
#include "widgets/bound_widgets.h"
#include "db/data_control.h"
#include "recordset_days.h"
#include "db/sqlite_db.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using recordset_days::AddDay;
using recordset_days::Find;

class BoundWidgetsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    // Owns the data control whose recordset Open hands out, so a test calls Open once and keeps
    // the returned reference no longer than this member.
    std::unique_ptr<DataControl> data_;

    Recordset& Open()
    {
        const QString path = dir_.filePath("config.dat");
        // The table is created only the first time, so a later Open reuses the file and its rows.
        if (!QFile::exists(path)) {
            // The columns of the planner that the controls below are bound to.
            SqliteDb db(path, SqliteDb::Mode::ReadWriteCreate);
            db.Exec("CREATE TABLE planner (Date TEXT, a8 TEXT, \"9\" INTEGER, Program9 TEXT, Program10 TEXT)");
        }
        data_ = recordset_days::OpenPlanner(path);
        return data_->Recordset();
    }



private slots:
    void boundControlsFollowAndStore()
    {
        Recordset& rs = Open();
        AddDay(rs, "19960314", "eight o'clock");
        AddDay(rs, "19960315");
        // Edit and Update act on the current record, which the checks below show is the day added
        // last, 19960315.
        rs.Edit();
        rs.Fields("9").SetValue(1);
        rs.Fields("Program9").SetValue("xterm");
        rs.Update();

        QPlainTextEdit text;
        QLineEdit line;
        QCheckBox check;
        BoundTextEdit boundText(&text);
        BoundLineEdit boundLine(&line);
        BoundCheckBox boundCheck(&check);
        // Each control gets its source before its field is named, so every binding is complete
        // before the recordset first moves.
        for (BoundControl* control : std::initializer_list<BoundControl*>{&boundText, &boundLine, &boundCheck})
            control->SetDataSource(data_.get());
        boundText.SetDataField("a8");
        boundLine.SetDataField("Program9");
        boundCheck.SetDataField("9");

        // Pull: a move shows the new record at once, null as empty/unticked.
        QVERIFY(Find(rs, "19960314"));
        QCOMPARE(text.toPlainText(), QString("eight o'clock"));
        QCOMPARE(line.text(), QString());
        QVERIFY(!check.isChecked());
        QVERIFY(Find(rs, "19960315"));
        QCOMPARE(text.toPlainText(), QString());
        QCOMPARE(line.text(), QString("xterm"));
        QVERIFY(check.isChecked());

        // Rebinding shows the other field at once.
        boundLine.SetDataField("Program10");
        QCOMPARE(line.text(), QString());

        // Push: Update stores what the controls hold, lines joined by CR LF;
        // untouched controls leave their null fields null.
        text.setPlainText("one\ntwo");
        // Unticking stores 0 rather than null, while Program10, never touched after the rebinding,
        // stays null.
        check.setChecked(false);
        rs.Edit();
        rs.Update();
        QVERIFY(Find(rs, "19960315"));
        QCOMPARE(rs.Fields("a8").Value().toString(), QString("one\r\ntwo"));
        QCOMPARE(rs.Fields("9").Value().toInt(), 0);
        QVERIFY(rs.Fields("Program10").Value().isNull());
        // The CR LF exists only in storage; the control keeps its own newline.
        QCOMPARE(text.toPlainText(), QString("one\ntwo"));
    }
};

QTEST_MAIN(BoundWidgetsTest)
#include "test_bound_widgets.moc"
