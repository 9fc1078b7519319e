#pragma once

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// One hour's note that holds the query: its day, its hour slot (1 to 24) and
// the first line of the note that holds it.
struct FoundNote {
    QDate day;
    int slot = 0;
    QString line;

    friend bool operator==(const FoundNote&, const FoundNote&) = default;
};

// The text a note and a query are compared in: Unicode case folding and
// then normalization form KC, with the dotted and dotless i of Turkish and
// the sharp s taken as "i" and "ss", so that "istanbul" finds "İSTANBUL",
// "strasse" finds "Straße", "café" finds it however its "é" is spelled and
// "file" finds "ﬁle" with its ligature.
QString FoldForSearch(const QString& text);

// "Monday, March 15, 2027  3:00pm  ZAHNÄRZTIN TERMIN".
QString FoundNoteText(const FoundNote& note);

// Searches every hour's note of every day of a planner file, on a connection
// of its own in a background thread, so that a large file never holds up the
// window. Only one search counts at a time: starting another or cancelling
// stops the one before, and nothing more of it is delivered.
class NoteSearch : public QObject {
    Q_OBJECT
public:
    // The most notes delivered for one query; the rest are only counted.
    static constexpr int kShownLimit = 1000;

    explicit NoteSearch(QObject* parent = nullptr);
    // Stops every search still running and waits for its thread.
    ~NoteSearch() override;

    // Searches the notes of the planner file at path for query, its leading
    // and trailing blanks left out. A query of blanks only finds nothing and
    // finishes at once.
    void Start(const QString& path, const QString& query);
    // Stops the search running, without waiting for it; nothing more of it
    // is delivered.
    void Cancel();
    // Started and neither finished, failed nor cancelled yet.
    bool IsRunning() const { return current_ != nullptr; }

signals:
    // In the owner's thread, in batches, ordered by day and then hour; a day
    // with several records counts with its first only.
    void Found(const QList<FoundNote>& notes);
    // How many notes hold the query, those beyond kShownLimit included.
    void Finished(qint64 total);
    // The file could not be searched: SQLite's reason. Nothing follows.
    void Failed(const QString& reason);

private:
    struct Run;
    void Search(Run& run);
    // Searches every note of the file in date order on a connection of its
    // own; found gets the first kShownLimit notes that hold the query and
    // idle is called now and then. Returns how many notes hold it, -1 when
    // stopped. Raises DatabaseError.
    static qint64 ScanNotes(Run& run, const std::function<void(FoundNote&&)>& found,
                            const std::function<void()>& idle);
    // Logs why run's search could not go on and delivers it.
    void Abandon(Run& run, const QString& failure);
    // Delivers a result of run in the owner's thread unless run has been
    // replaced or cancelled since.
    template <typename Emit>
    void Deliver(Run& run, Emit&& emitIt);

    std::shared_ptr<Run> current_;
    // Every search whose thread may still run, the current one included.
    std::vector<std::shared_ptr<Run>> runs_;
};

Q_DECLARE_METATYPE(FoundNote)
