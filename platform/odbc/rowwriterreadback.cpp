// Reading rows again: by key outside a write, and inside one the row as
// stored after it.

#include "rowwriter.h"

#include "recordsetfetcher.h"
#include "statementrun.h"

#include <QStringList>

#include <algorithm>

namespace odbc {

// Returns the complete result or throws, never a part of it. The columns are taken by value
// because the fetch may widen them for the next attempt, and the caller's list, often
// schema_.columns itself, must not change with them.
ColumnStore RowWriter::select(const QString &sql, RowWriterParameters &parameters,
                              std::vector<RecordsetColumn> columns)
{
    // Each retry gives a column that overflowed more room or makes it
    // long, so this ends; the bound is only a guard.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Each attempt prepares and executes afresh and fills a new store, so rows read before a
        // value overflowed are dropped and cannot appear twice.
        StatementHandle statement = prepare(sql, parameters);
        check(executePrepared(connection_, statement.get(), schema_.driver, timeout_), SQL_HANDLE_STMT, statement.get());
        ColumnStore rows(storeKinds(columns));
        if (RecordsetFetcher::fetch(statement.get(), columns, schema_.utf8Text, rows)) {
            return rows;
        }
    }
    throw EOleException(QStringLiteral("The values of the result kept outgrowing their buffers"));
}

// Returns however many rows match the key stored in the given row, none included; judging the
// count is left to the caller. There must be at least one key column, since nothing else follows
// WHERE.
ColumnStore RowWriter::rowsByKey(const ColumnStore &store, std::size_t row)
{
    QStringList names;
    for (const RecordsetColumn &c : schema_.columns) {
        names << schema_.quoted(c.baseColumn);
    }
    RowWriterParameters parameters;
    QStringList terms;
    for (int k : schema_.keyColumns) {
        // A null key gets a term but no parameter, so term() has to know of it or the markers and
        // parameters would no longer pair up. With key (a, b) and b null there are two terms and
        // one parameter.
        const bool isNull = store.isNull(row, k);
        terms << term(k, isNull);
        if (!isNull) {
            parameters.addStored(store, row, k, schema_.columns[std::size_t(k)]);
        }
    }
    // Giving arg() all three texts at once fills the places in one pass, so a "%2" inside a quoted
    // name stays as it is.
    return select(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                      .arg(names.join(QStringLiteral(", ")), schema_.qualifiedTable(),
                           terms.join(QStringLiteral(" AND "))),
                  parameters, schema_.columns);
}

// The order is that of schema_.columns, which readBack() also hands to select(): the n-th value
// read belongs to the n-th column.
QString RowWriter::columnList() const
{
    QStringList names;
    for (const RecordsetColumn &c : schema_.columns) {
        names << schema_.quoted(c.baseColumn);
    }
    return names.join(QStringLiteral(", "));
}

// Appends to `after` only if exactly one row matches; with none or several it returns false and
// leaves `after` alone. The markers in the condition must agree with the parameters in number and
// order.
bool RowWriter::readBack(const QString &condition, RowWriterParameters &parameters, ColumnStore &after)
{
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(columnList(), schema_.qualifiedTable(), condition);
    const ColumnStore row = select(sql, parameters, schema_.columns);
    if (row.rowCount() != 1) {
        return false;
    }
    after.appendRow(row, 0);
    return true;
}

bool RowWriter::readBackByRowId(const ColumnStore &rowId, ColumnStore &after)
{
    if (rowId.rowCount() != 1 || rowId.columnCount() != int(rowIdParts().size())) {
        return false;
    }
    // A null in any part identifies no row, so it ends the search before a statement is sent.
    for (int p = 0; p < rowId.columnCount(); ++p) {
        if (rowId.isNull(0, p)) {
            return false;
        }
    }
    RowWriterParameters parameters;
    addRowId(parameters, rowId, 0, 0);
    return readBack(rowIdMatch(), parameters, after);
}

// Looks for the row under the key it has after the write: a key column in `values` counts with its
// new value, the others with their stored one. With stored key (1, 2) and a new value 5 for the
// second column, it looks for (1, 5).
bool RowWriter::readBackByKey(const ColumnStore &store, std::size_t row, const std::map<int, Variant> &values,
                              ColumnStore &after)
{
    RowWriterParameters keyParameters;
    QStringList terms;
    for (int k : schema_.keyColumns) {
        if (const auto it = values.find(k); it != values.end()) {
            terms << term(k, it->second.isNull());
            if (!it->second.isNull()) {
                keyParameters.addValue(it->second, schema_.columns[std::size_t(k)]);
            }
        } else {
            // This test must precede store.isNull(), which would otherwise be asked about a row
            // the store does not hold.
            if (store.rowCount() == 0) {
                return false; // a new row whose key was not given
            }
            terms << term(k, store.isNull(row, k));
            if (!store.isNull(row, k)) {
                keyParameters.addStored(store, row, k, schema_.columns[std::size_t(k)]);
            }
        }
    }
    return readBack(terms.join(QStringLiteral(" AND ")), keyParameters, after);
}

// `back` holds what the write returned: the row itself where the table has no row id parts,
// otherwise the row id to read it by. The count is checked first because row 0 is used next.
bool RowWriter::readBackReturned(const ColumnStore &back, ColumnStore &after)
{
    requireStored((long long)(back.rowCount()));
    if (rowIdParts().isEmpty()) {
        after.appendRow(back, 0);
        return true;
    }
    return readBackByRowId(back, after);
}

bool RowWriter::readBackInserted(const std::map<int, Variant> &values, ColumnStore &after)
{
    const SqlDialect &dialect = schema_.dialect();
    const auto &keys = schema_.keyColumns;
    // The test for empty is needed because all_of() is true for no keys at all. A null counts as
    // not given, so {id: null} can still reach the generated key below.
    const bool keyGiven = !keys.empty() && std::all_of(keys.begin(), keys.end(), [&](int k) {
        const auto it = values.find(k);
        return it != values.end() && !it->second.isNull();
    });
    // The ways exclude each other: once this one applies, an id of 0 or less leads to false, even
    // if the key was given.
    if (!dialect.insertedLocator.isEmpty() && schema_.rowIds) {
        if (const long long id = lastInsertId(dialect.insertedLocator); id > 0) {
            RowWriterParameters idParameters;
            idParameters.addInteger(id);
            return readBack(dialect.rowLocatorMatch.arg(rowLocator()), idParameters, after);
        }
    } else if (keyGiven) {
        const ColumnStore none;
        // The empty store is never read here, as each key column is found in `values`.
        return readBackByKey(none, 0, values, after);
    } else if (keys.size() == 1 && schema_.columns[std::size_t(keys.front())].info.autoIncrement
               && !dialect.generatedKey.isEmpty()) {
        if (const long long id = lastInsertId(dialect.generatedKey); id > 0) {
            RowWriterParameters idParameters;
            idParameters.addInteger(id);
            return readBack(schema_.quoted(schema_.columns[std::size_t(keys.front())].baseColumn)
                                + QStringLiteral(" = ?"),
                            idParameters, after);
        }
    }
    return false;
}

} // namespace odbc
