#pragma once

#ifndef TB_ODBC_INTERNAL
#error "rowwriter.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include "columnstore.h"
#include "odbcapi.h"
#include "odbchandle.h"
#include "recordsetschema.h"
#include "rowwriterparameters.h"

#include <QStringList>

#include <map>
#include <optional>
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
// which of them it holds. A value the program may not hold as stored (a
// date the driver reads as NULL, text with bytes that were not UTF-8) is
// never looked up by what the program holds; where the row's identity
// rests on it, the write is refused. Then, before anything is written, the
// rows so located are read inside the write transaction, under the
// database's row or write lock (SqlDialect), and compared exactly, as the
// program holds them, with the row as it was read: for an UPDATE of a
// keyed row the key, the changed columns and every column SQL compares
// exactly, so a key that now names other values (another user swapped two
// keys) is not taken for the row the user saw; every column otherwise.
// Floating-point, long and binary values are compared there too, which no
// WHERE clause could do exactly. Then:
// - no row matches: another user changed or deleted it, nothing is written;
//   unless the locked read alone missed it (the database hides the row
//   from this user's writes): then the write is refused as not allowed;
// - a compared text value holds a NUL: it cannot be compared exactly, and
//   the write is refused;
// - one row answers the locator: it is written, limited to one row where
//   the database can say so;
// - several rows answer (keyless duplicates): the matching one is written by
//   the database's row id, or, where the rows are complete duplicates the
//   user cannot tell apart, one of them through the database's one-row
//   limit; without either the write is refused. Rows alike in every
//   column the result holds are no complete duplicates where the table
//   has columns the result does not hold.
// An UPDATE or DELETE that still touches other than one row is undone, and
// a driver's warning that the database refused or changed a value is an
// error. After an INSERT or UPDATE the row is read back inside the same
// transaction by what identifies it as stored (the row id, the key, or the
// row the INSERT returned), so the recordset shows what the database made
// of the values (generated keys, defaults, rounding to the column's scale,
// triggers), and a failure there undoes the write as well. Failures throw
// EOleException.
class RowWriter {
public:
    // What the recordset knows of its own writes since it read its rows:
    // whether it wrote any, and, once asked, whether a write may have made
    // the database change other rows (RecordsetSchema).
    struct OwnWrites {
        bool since = false;
        std::optional<bool> changeOtherRows;
    };

    // `ownWrites`, where given, turns the message of a row found changed
    // into ownChangeMessage() when an earlier write may have changed it.
    RowWriter(SQLHDBC connection, const RecordsetSchema &schema, int timeoutSeconds, OwnWrites *ownWrites = nullptr);

    // `after` receives the row as stored; false when it could not be found
    // again exactly (no row id, and the database changed what was sent):
    // the caller keeps the values written and must write to that row no
    // more until the rows are read again.
    bool update(const ColumnStore &store, std::size_t row, const std::map<int, Variant> &changes, ColumnStore &after);
    void remove(const ColumnStore &store, std::size_t row);
    bool insert(const std::map<int, Variant> &values, ColumnStore &after);

    // Every row holding the primary key of `row` in `store`, each column
    // as the recordset reads it; outside any write transaction, unlocked.
    ColumnStore rowsByKey(const ColumnStore &store, std::size_t row);

    static QString changedMessage();
    // A row found changed that the database itself may have changed while
    // writing another (a cascading foreign key, a trigger).
    static QString ownChangeMessage();
    // A row the user may read but the database does not let them write.
    static QString refusedMessage();
    static QString ambiguousMessage(long long rows);
    // Rows alike in every column shown, where the table has others.
    static QString unseenAmbiguousMessage(long long rows);
    static QString unreadableMessage();
    // A value of `column` that the program does not hold as stored.
    static QString inexactMessage(const QString &column);
    // A table too wide for the locked read of a row, without a row id to
    // read it in parts by.
    static QString tooWideMessage();
    // A statement whose values the server would not take in one piece.
    static QString tooLargeMessage(std::size_t bytes, long long limit);
    // An insert that stored no row.
    static QString notStoredMessage();
    // A write to a row that update or insert could not read back.
    static QString unidentifiedMessage();

private:
    // The SQL an UPDATE assigns `value` to `column` with, its parameters
    // added: "?", or for a zoned timestamp the dialect's zonedWallClock.
    QString assignedValue(const RecordsetColumn &column, const Variant &value, RowWriterParameters &parameters) const;
    // The columns that locate a row: its key, or all comparable ones.
    std::vector<int> locatorColumns() const;
    QString term(int column, bool isNull) const;
    bool isKey(int column) const;
    // `expression` = ? for text, exactly where the dialect says how.
    QString exactText(const QString &expression) const;
    // Whether a WHERE clause finds the value of `column` in `row` as the
    // program holds it: not for a NULL the driver may have made of a value
    // it could not read, nor for text holding U+FFFD, which may stand for
    // bytes that were not UTF-8.
    bool exactInSql(const ColumnStore &store, std::size_t row, int column) const;
    // The values of `columns` in `row` as a condition; `asRead` compares
    // text the way the driver hands it over, cut at a NUL. Values that are
    // not exactInSql are left out unless `verified` says the database holds
    // them as the program does.
    QString rowCondition(const ColumnStore &store, std::size_t row, const std::vector<int> &columns,
                         RowWriterParameters &parameters, bool asRead, bool verified = false) const;
    StatementHandle prepare(const QString &sql, RowWriterParameters &parameters);
    // Runs a write; returns its row count. A warning that says the value
    // was refused or changed, or that comes with no row written, is thrown.
    long long run(const QString &sql, RowWriterParameters &parameters);
    void requireOneRow(long long rows) const;
    // changedMessage(), or ownChangeMessage() where it may be so.
    QString staleMessage() const;
    // For an INSERT: one row, and none is notStoredMessage().
    void requireStored(long long rows) const;
    // The columns whose values must be as the program holds them: for an
    // update of a keyed row (`changes`), the key, the changed columns and
    // every column SQL compares exactly; else all of them.
    std::vector<int> comparedColumns(const std::map<int, Variant> *changes) const;
    // What lockRow found: the condition, with its parameters appended to
    // the caller's, that names the row for the write, and the row id of
    // the row when the database has one (rowIdParts, a column each).
    struct LockedRow {
        QString condition;
        ColumnStore rowId;
    };
    // Locks and checks the row (see above).
    LockedRow lockRow(const ColumnStore &store, std::size_t row, const std::vector<int> &compared,
                      RowWriterParameters &parameters);
    // The steps of lockRow, in order.
    struct LockedRows;
    bool isText(int column) const;
    // The dialect's test whether `column` holds a NUL.
    QString nulTest(int column) const;
    // The row locator of this table (SqlDialect::rowLocator), empty when it
    // has none (a view, say).
    QString rowLocator() const;
    // What names a row: the row locator, and where the dialect has one
    // the table the row is in (SqlDialect::rowTable); none without a
    // locator. A row id is read and kept as one text value per part.
    QStringList rowIdParts() const;
    // The condition matching the parts, one marker each, in order.
    QString rowIdMatch() const;
    std::vector<RecordsetColumn> rowIdColumns() const;
    // Binds the row id held in `rows`' row `row`, its parts from column `first` on.
    void addRowId(RowWriterParameters &parameters, const ColumnStore &rows, std::size_t row, int first) const;
    // Throws unreadableMessage() when a row the driver reads as `row` holds
    // a NUL in a text column of the locator.
    void refuseUnreadableLocator(const ColumnStore &store, std::size_t row, const std::vector<int> &locator);
    // The rows the locator names, read under the database's lock (without
    // it unless `locking`).
    LockedRows readLocked(const ColumnStore &store, std::size_t row, const std::vector<int> &locator,
                          const std::vector<int> &compared, bool locking = true);
    // The steps of readLocked: the entries it reads (every column, the row
    // id, the flags), one read of some of them, the indices first..last-1,
    // the one part a table without row id is read in (after its NUL tests,
    // which it names in `unread`), and the parts put together row by row.
    struct LockedRead;
    LockedRows lockedEntries(const ColumnStore &store, std::size_t row, const std::vector<int> &locator,
                             const std::vector<int> &compared) const;
    ColumnStore readEntries(const LockedRows &locked, const LockedRead &how, const std::vector<int> &picked);
    static std::vector<int> entryRange(int first, int last);
    std::vector<int> keylessPart(const LockedRows &locked, const LockedRead &how, std::vector<int> &unread);
    static void joinParts(LockedRows &locked, const std::vector<std::vector<int>> &parts,
                          const std::vector<ColumnStore> &rows, int lead, const std::vector<int> &unread);
    // Those of them whose compared values are exactly the program's;
    // throws unreadableMessage() when a compared text holds a NUL, and
    // inexactMessage() when one of them holds another value than the
    // program in a locator column it cannot read exactly.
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
    // The rows a write with RETURNING gives back, read in one go: the
    // statement must not run twice. None when a value did not fit.
    std::optional<ColumnStore> returned(const QString &sql, RowWriterParameters &parameters,
                                        std::vector<RecordsetColumn> columns);
    // Every column of the table, quoted, for a SELECT list.
    QString columnList() const;
    // The INSERT of `values` (the defaults alone when none), its
    // parameters added.
    QString insertStatement(const std::map<int, Variant> &values, RowWriterParameters &parameters) const;
    // The row an INSERT returned (`back`: its row id, or without one the
    // row itself) as stored.
    bool readBackReturned(const ColumnStore &back, ColumnStore &after);
    // The row an INSERT that returned nothing stored: by the locator of the
    // row inserted, the key given, or the key generated.
    bool readBackInserted(const std::map<int, Variant> &values, ColumnStore &after);
    bool readBack(const QString &condition, RowWriterParameters &parameters, ColumnStore &after);
    // By the row id `rowId` holds in its one column.
    bool readBackByRowId(const ColumnStore &rowId, ColumnStore &after);
    // By the key: `values` for the key columns they hold, else `row`.
    bool readBackByKey(const ColumnStore &store, std::size_t row, const std::map<int, Variant> &values,
                       ColumnStore &after);
    // The rows (of `found`, every row read) that hold the values `changes`
    // writes into `row` and its other values as the program holds them.
    std::vector<std::size_t> rowsWritten(const ColumnStore &store, std::size_t row,
                                         const std::map<int, Variant> &changes, ColumnStore &found);
    // The number the one-number `query` answers (0 for none).
    long long lastInsertId(const QString &query);
    // Whether `error` of a write that returns what it wrote is a refusal to
    // let the user read it: the write alone may be allowed.
    bool refusesReading(const EOleException &error) const;

    SQLHDBC connection_;
    const RecordsetSchema &schema_;
    int timeout_;
    OwnWrites *ownWrites_;
};

} // namespace odbc
