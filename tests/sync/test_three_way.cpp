#include "sync/three_way.h"

#include <QTest>

#include <optional>

using Note = std::optional<SyncedNote>;
Q_DECLARE_METATYPE(Note)
Q_DECLARE_METATYPE(SyncStep)

namespace {

const Note kNone;
const Note kBase = SyncedNote{"Dentist 10", true};
const Note kEdited = SyncedNote{"Dentist 11", true};
const Note kOtherEdit = SyncedNote{"Dentist at noon", true};
const Note kUnticked = SyncedNote{"Dentist 10", false};

}  // namespace

class TestThreeWay : public QObject {
    Q_OBJECT
private slots:
    void decide_data()
    {
        QTest::addColumn<Note>("base");
        QTest::addColumn<Note>("here");
        QTest::addColumn<Note>("there");
        QTest::addColumn<SyncStep>("step");

        // Unchanged, edited or deleted here, against the same there.
        QTest::newRow("unchanged / unchanged") << kBase << kBase << kBase << SyncStep::Nothing;
        QTest::newRow("unchanged / edited") << kBase << kBase << kEdited << SyncStep::Pull;
        QTest::newRow("unchanged / deleted") << kBase << kBase << kNone << SyncStep::ClearLocal;
        QTest::newRow("edited / unchanged") << kBase << kEdited << kBase << SyncStep::Push;
        QTest::newRow("edited / edited alike") << kBase << kEdited << kEdited << SyncStep::Adopt;
        QTest::newRow("edited / edited otherwise") << kBase << kEdited << kOtherEdit << SyncStep::Pending;
        QTest::newRow("edited / deleted keeps the edit") << kBase << kEdited << kNone << SyncStep::PushNew;
        QTest::newRow("deleted / unchanged") << kBase << kNone << kBase << SyncStep::DeleteRemote;
        QTest::newRow("deleted / edited restores the note") << kBase << kNone << kEdited << SyncStep::Pull;
        QTest::newRow("deleted / deleted") << kBase << kNone << kNone << SyncStep::Forget;
        // The alarm alone is a change.
        QTest::newRow("unticked here") << kBase << kUnticked << kBase << SyncStep::Push;
        QTest::newRow("unticked there") << kBase << kBase << kUnticked << SyncStep::Pull;
        QTest::newRow("unticked here, text edited there") << kBase << kUnticked << kEdited << SyncStep::Pending;
        // Never synced, or the sync table lost: nothing is taken for deleted.
        QTest::newRow("new here") << kNone << kEdited << kNone << SyncStep::PushNew;
        QTest::newRow("new there") << kNone << kNone << kEdited << SyncStep::Pull;
        QTest::newRow("same on both, no base") << kNone << kEdited << kEdited << SyncStep::Adopt;
        QTest::newRow("different on both, no base") << kNone << kEdited << kOtherEdit << SyncStep::Pending;
        QTest::newRow("nothing anywhere") << kNone << kNone << kNone << SyncStep::Nothing;
    }

    void decide()
    {
        QFETCH(Note, base);
        QFETCH(Note, here);
        QFETCH(Note, there);
        QFETCH(SyncStep, step);
        QCOMPARE(SyncStepName(DecideHour(base, here, there)), SyncStepName(step));
    }
};

QTEST_APPLESS_MAIN(TestThreeWay)
#include "test_three_way.moc"
