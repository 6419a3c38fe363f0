#pragma once

#include <QString>

#include <memory>

class QTemporaryDir;

namespace tbtest {

enum class Engine { SQLite, MariaDB, PostgreSQL };

// A database of the running test's own, dropped again when the object
// goes: a file in a temporary folder on SQLite, a database of its own on
// the shared MariaDB or PostgreSQL test server. Inside it a test may name
// its tables as it likes. ctest runs the tests of a suite as processes of
// their own, several at once against the same servers, so the name comes
// from the process id and a count, never from the test's name alone.
class ScratchDatabase {
public:
    ScratchDatabase();
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase &) = delete;
    ScratchDatabase &operator=(const ScratchDatabase &) = delete;

    // Makes the database, dropping a leftover of the same name first. When
    // no such server is configured, skips the test (fails it under CI, see
    // requireMariaDb) and returns false; gtest then runs no test body after
    // a SetUp that returned here. On a server, opens the ODBC runtime when
    // it is not open. Throws EOleException when the server refuses.
    bool create(Engine engine);
    bool created() const { return !connectionString_.isEmpty(); }
    Engine engine() const { return engine_; }

    // ADO-style string opening the database as the server's administrator
    // (root, postgres) through the test data source.
    QString connectionString() const { return connectionString_; }
    // The database's name on the server; empty on SQLite.
    QString name() const { return name_; }

    // Drops the database now; errors are ignored, as a test's own
    // connections may still hold it. Done by the destructor otherwise.
    void drop() noexcept;

private:
    Engine engine_ = Engine::SQLite;
    QString name_;
    QString connectionString_;
    std::unique_ptr<QTemporaryDir> dir_;
};

} // namespace tbtest
