#pragma once

#ifndef TB_PLATFORM_INTERNAL
#error "rowwriter.h is private to platform/: use the public headers in platform/include"
#endif

// Private to platform/.

#include "columnstore.h"
#include "odbcapi.h"
#include "odbchandle.h"
#include "recordsetschema.h"
#include "rowwriterparameters.h"

#include <map>
#include <vector>

namespace odbc {

// Writes one row of a recordset to its base table: UPDATE, DELETE or
// INSERT with every value a bound parameter and every name a quoted
// identifier, each in a transaction of its own.
//
// A row is located by its primary key or, without one, by the values of all
// its comparable columns. The drivers hand text over cut at a NUL, so every
// row whose text would read as the program's is looked at first, and if
// one of them holds a NUL the write is refused: the program cannot know
// which of them it holds. Then, before anything is written, the rows so
// located are read inside the write transaction, under the database's row
// or write lock (SqlDialect), and compared exactly, as the program holds
// them, with the row as it was read: the key and the changed columns for an
// UPDATE of a keyed row, every column otherwise. Floating-point, long and
// binary values are compared there too, which no WHERE clause could do
// exactly. Then:
// - no row matches: another user changed or deleted it, nothing is written;
// - a compared text value holds a NUL: it cannot be compared exactly, and
//   the write is refused;
// - one row answers the locator: it is written, limited to one row where
//   the database can say so;
// - several rows answer (keyless duplicates): the matching one is written by
//   the database's row id, or, where the rows are complete duplicates the
//   user cannot tell apart, one of them through the database's one-row
//   limit; without either the write is refused.
// An UPDATE or DELETE that still touches other than one row is undone.
// After an UPDATE the row is read back inside the same transaction, so the
// recordset shows what the database made of the values (defaults, rounding
// to the column's scale, triggers), and a failure there undoes the write as
// well. Failures throw EOleException.
class RowWriter {
public:
    RowWriter(SQLHDBC connection, const RecordsetSchema &schema, int timeoutSeconds);

    // `after` receives the row as stored; false when it could not be read
    // back (no key), and the caller keeps the values written.
    bool update(const ColumnStore &store, std::size_t row, const std::map<int, Variant> &changes, ColumnStore &after);
    void remove(const ColumnStore &store, std::size_t row);
    bool insert(const std::map<int, Variant> &values, ColumnStore &after);

    static QString changedMessage();
    static QString ambiguousMessage(long long rows);
    static QString unreadableMessage();

private:
    // The columns that locate a row: its key, or all comparable ones.
    std::vector<int> locatorColumns() const;
    QString term(int column, bool isNull) const;
    // The values of `columns` in `row` as a condition; `asRead` compares
    // text the way the driver hands it over, cut at a NUL.
    QString rowCondition(const ColumnStore &store, std::size_t row, const std::vector<int> &columns,
                         RowWriterParameters &parameters, bool asRead) const;
    StatementHandle prepare(const QString &sql, RowWriterParameters &parameters);
    long long run(const QString &sql, RowWriterParameters &parameters);
    void requireOneRow(long long rows) const;
    // The columns whose values must be as the program holds them: the key
    // and the changed ones for an update of a keyed row, else all of them.
    std::vector<int> comparedColumns(const std::map<int, Variant> *changes) const;
    // Locks and checks the row (see above); returns the condition, with
    // its parameters appended to `parameters`, that names it for the write.
    QString lockRow(const ColumnStore &store, std::size_t row, const std::vector<int> &compared,
                    RowWriterParameters &parameters);
    // The steps of lockRow, in order.
    struct LockedRows;
    bool isText(int column) const;
    // The dialect's test whether `column` holds a NUL.
    QString nulTest(int column) const;
    // Throws unreadableMessage() when a row the driver reads as `row` holds
    // a NUL in a text column of the locator.
    void refuseUnreadableLocator(const ColumnStore &store, std::size_t row, const std::vector<int> &locator);
    // The rows the locator names, read under the database's lock.
    LockedRows readLocked(const ColumnStore &store, std::size_t row, const std::vector<int> &locator,
                          const std::vector<int> &compared);
    // Those of them whose compared values are exactly the program's;
    // throws unreadableMessage() when a compared text holds a NUL.
    std::vector<std::size_t> matchingRows(const LockedRows &locked, const ColumnStore &store, std::size_t row,
                                          const std::vector<int> &compared) const;
    // The columns the write's condition names: the locator, then every
    // other compared column SQL compares exactly.
    std::vector<int> guardedColumns(const std::vector<int> &locator, const std::vector<int> &compared) const;
    // The condition that names the one row to write, or throws when the
    // rows cannot be told apart.
    QString writeCondition(const ColumnStore &store, std::size_t row, const std::vector<int> &compared,
                           const LockedRows &locked, const std::vector<std::size_t> &matching,
                           const std::vector<int> &guarded, RowWriterParameters &parameters) const;
    // Every row of a SELECT over `columns`. Throws EOleException.
    ColumnStore select(const QString &sql, RowWriterParameters &parameters, std::vector<RecordsetColumn> columns);
    bool readBack(const QString &condition, RowWriterParameters &parameters, ColumnStore &after);
    long long lastInsertId(const QString &query);
    // The query that reads the value the database generated for the
    // auto-numbered key `keyColumn` of the row just inserted.
    QString generatedKeyQuery(const QString &keyColumn) const;

    SQLHDBC connection_;
    const RecordsetSchema &schema_;
    int timeout_;
};

} // namespace odbc
