#pragma once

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
// A row is named by its primary key or, without one, by the original
// values of all its comparable columns. The original values of the
// columns being changed are part of the condition too, so a change another
// user made in between is found rather than overwritten. Originals that
// are NULL are matched with IS NULL, the others with = and a parameter;
// SQLite compares its date and time text through julianday(), which reads
// every spelling of the same moment the same.
//
// UPDATE and DELETE must touch exactly one row, or nothing is committed and
// EOleException says why. Afterwards the row is read back inside the same
// transaction, so the recordset shows what the database made of the values
// (defaults, rounding to the column's scale, triggers), and a failure
// there undoes the write as well.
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

private:
    // The columns that name `row`, plus the changed ones.
    std::vector<int> identifyingColumns(const std::map<int, Variant> &changes) const;
    QString term(int column, bool isNull) const;
    QString rowCondition(const ColumnStore &store, std::size_t row, const std::vector<int> &columns,
                         RowWriterParameters &parameters) const;
    StatementHandle prepare(const QString &sql, RowWriterParameters &parameters);
    long long run(const QString &sql, RowWriterParameters &parameters);
    void requireOneRow(long long rows) const;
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
