#pragma once

class SqliteDb;

// One write transaction on a connection, begun at once (BEGIN IMMEDIATE, so
// that no other program can write between its reads and its writes). Commit
// ends it; left any other way, an exception included, it is rolled back, and
// a rollback that fails is logged: the connection may then still hold the
// file's lock.
class Transaction {
public:
    explicit Transaction(SqliteDb& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Raises DatabaseError when the commit fails; the writes are then
    // rolled back as the transaction goes out of scope.
    void Commit();
    // Ends it without the writes; raises DatabaseError when that fails.
    void Rollback();

private:
    SqliteDb& db_;
    bool open_ = true;
};
