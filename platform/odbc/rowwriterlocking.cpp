// The locked read of the rows a write names, inside its transaction, and
// the checks that pick the one row to write or refuse the write.

#include "rowwriter.h"

#include <QStringList>

#include <algorithm>
#include <set>

namespace odbc {

// The rows the locator names, read inside the write transaction under the
// database's lock: every column as the recordset reads it, then the row
// id and, per compared text column, whether it holds a NUL.
struct RowWriter::LockedRows {
    // Adds a column read as `expression`; returns its index.
    int add(const QString &expression, StoreKind kind, SQLSMALLINT sqlType)
    {
        RecordsetColumn c;
        c.kind = kind;
        c.sqlType = sqlType;
        c.capacity = kind == StoreKind::Text ? 64 : 0;
        columns.push_back(c);
        names << expression;
        return int(columns.size()) - 1;
    }

    std::vector<RecordsetColumn> columns;
    QStringList names;
    int rowIdColumn = -1; // the row id's first part; none: the database offers no row id
    std::vector<int> nulFlags;
    // Per locator column whose value is not exactInSql: the column, and
    // the flag that says the row holds the program's value there.
    std::vector<std::pair<int, int>> exactFlags;
    // Per entry, the column whose value its marker takes; -1: none.
    std::vector<int> markerOf;
    ColumnStore rows;
};

// How readEntries reads: the row the locator names, whether under the
// lock, and in a read in parts the row id's entries before the picked
// ones and the order they come in.
struct RowWriter::LockedRead {
    const ColumnStore &store;
    std::size_t row;
    const std::vector<int> &locator;
    bool locking;
    QString prefix;
    QString order;
    std::vector<RecordsetColumn> leading;
};

void RowWriter::refuseUnreadableLocator(const ColumnStore &store, std::size_t row, const std::vector<int> &locator)
{
    // Every row the driver reads as this one, its text cut at a NUL
    // included: if any of them holds a NUL, the program cannot know which
    // of them it holds, and the locator's text could name another. A plain
    // read: a locking one would also lock the neighbours of a text key that
    // the index range touches.
    const SqlDialect &dialect = schema_.dialect();
    if (dialect.holdsNul.isEmpty()
        || std::none_of(locator.begin(), locator.end(), [&](int c) { return isText(c) && !store.isNull(row, c); })) {
        return;
    }
    QStringList flags;
    std::vector<RecordsetColumn> flagColumns;
    for (int c : locator) {
        if (isText(c)) {
            flags << nulTest(c);
            RecordsetColumn flag;
            flag.kind = StoreKind::Int64;
            flag.sqlType = SQL_BIGINT;
            flagColumns.push_back(flag);
        }
    }
    RowWriterParameters probe;
    const ColumnStore found = select(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                                         .arg(flags.join(QStringLiteral(", ")), schema_.qualifiedTable(),
                                              rowCondition(store, row, locator, probe, true)),
                                     probe, flagColumns);
    for (std::size_t r = 0; r < found.rowCount(); ++r) {
        for (int f = 0; f < found.columnCount(); ++f) {
            if (!found.isNull(r, f) && found.int64At(r, f) != 0) {
                throw EOleException(unreadableMessage());
            }
        }
    }
}

RowWriter::LockedRows RowWriter::lockedEntries(const ColumnStore &store, std::size_t row,
                                               const std::vector<int> &locator, const std::vector<int> &compared) const
{
    const SqlDialect &dialect = schema_.dialect();
    LockedRows locked;
    locked.columns = schema_.columns;
    for (const RecordsetColumn &c : schema_.columns) {
        locked.names << schema_.quoted(c.baseColumn);
    }
    // As text: a row id may be no number (a tuple's place, say). Its
    // parts stand side by side.
    for (const QString &part : rowIdParts()) {
        const int column = locked.add(part, StoreKind::Text, SQL_WVARCHAR);
        if (locked.rowIdColumn < 0) {
            locked.rowIdColumn = column;
        }
    }
    // A compared text value with a NUL cannot be compared exactly either.
    if (!dialect.holdsNul.isEmpty()) {
        for (int c : std::set<int>(compared.begin(), compared.end())) {
            if (isText(c)) {
                locked.nulFlags.push_back(locked.add(nulTest(c), StoreKind::Int64, SQL_BIGINT));
            }
        }
    }
    // A locator value the lookup leaves out is asked of each row instead:
    // whether the database holds the program's value there. Their markers
    // stand before the WHERE clause's.
    locked.markerOf.assign(locked.columns.size(), -1);
    for (int c : locator) {
        if (exactInSql(store, row, c)) {
            continue;
        }
        const bool isNull = store.isNull(row, c);
        const int flag = locked.add(QStringLiteral("CASE WHEN %1 THEN 1 ELSE 0 END").arg(term(c, isNull)),
                                    StoreKind::Int64, SQL_BIGINT);
        locked.markerOf.push_back(isNull ? -1 : c);
        locked.exactFlags.emplace_back(c, flag);
    }
    return locked;
}

ColumnStore RowWriter::readEntries(const LockedRows &locked, const LockedRead &how, const std::vector<int> &picked)
{
    RowWriterParameters lookup;
    QStringList names;
    std::vector<RecordsetColumn> columns = how.leading;
    for (int i : picked) {
        names << locked.names[i];
        columns.push_back(locked.columns[std::size_t(i)]);
        if (const int marker = locked.markerOf[std::size_t(i)]; marker >= 0) {
            lookup.addStored(how.store, how.row, marker, schema_.columns[std::size_t(marker)]);
        }
    }
    const QString sql = QStringLiteral("SELECT %1%2 FROM %3 WHERE %4%5%6")
                            .arg(how.prefix, names.join(QStringLiteral(", ")), schema_.qualifiedTable(),
                                 rowCondition(how.store, how.row, how.locator, lookup, false), how.order,
                                 how.locking ? schema_.dialect().lockingRead : QString());
    return select(sql, lookup, std::move(columns));
}

RowWriter::LockedRows RowWriter::readLocked(const ColumnStore &store, std::size_t row,
                                            const std::vector<int> &locator, const std::vector<int> &compared,
                                            bool locking)
{
    LockedRows locked = lockedEntries(store, row, locator, compared);
    LockedRead how{store, row, locator, locking, {}, {}, {}};
    const int entries = int(locked.names.size());
    const int limit = schema_.dialect().maxResultColumns;
    if (limit <= 0 || entries <= limit) {
        locked.rows = readEntries(locked, how, entryRange(0, entries));
        return locked;
    }
    // More than a result holds (a table as wide as the database allows
    // has no room for the row id and the flags): read in parts, put
    // together row by row. The lock (or the write lock) holds the rows
    // still between the parts. With a row id, each part carries it and
    // comes in its order.
    std::vector<std::vector<int>> parts;
    std::vector<int> unread; // entries left null in the rows put together
    if (locked.rowIdColumn >= 0) {
        const QStringList idParts = rowIdParts();
        how.prefix = idParts.join(QStringLiteral(", ")) + QStringLiteral(", ");
        how.order = QStringLiteral(" ORDER BY ") + idParts.join(QStringLiteral(", "));
        how.leading = rowIdColumns();
        const int room = limit - int(how.leading.size());
        for (int first = 0; first < entries; first += room) {
            parts.push_back(entryRange(first, std::min(entries, first + room)));
        }
    } else {
        parts.push_back(keylessPart(locked, how, unread));
    }
    std::vector<ColumnStore> rows;
    for (const std::vector<int> &part : parts) {
        rows.push_back(readEntries(locked, how, part));
        if (rows.back().rowCount() != rows.front().rowCount()) {
            throw EOleException(changedMessage());
        }
    }
    joinParts(locked, parts, rows, int(how.leading.size()), unread);
    return locked;
}

std::vector<int> RowWriter::entryRange(int first, int last)
{
    std::vector<int> picked;
    for (int i = first; i < last; ++i) {
        picked.push_back(i);
    }
    return picked;
}

std::vector<int> RowWriter::keylessPart(const LockedRows &locked, const LockedRead &how, std::vector<int> &unread)
{
    // Without a row id, rows of two reads cannot be paired; only the NUL
    // tests, which hold for any row the locator names, are read apart,
    // and the rest must fit one read.
    const int entries = int(locked.names.size());
    const int limit = schema_.dialect().maxResultColumns;
    const int firstNul = locked.nulFlags.empty() ? entries : locked.nulFlags.front();
    const int endNul = firstNul + int(locked.nulFlags.size());
    if (entries - (endNul - firstNul) > limit) {
        throw EOleException(tooWideMessage());
    }
    for (int first = firstNul; first < endNul; first += limit) {
        const ColumnStore flags = readEntries(locked, how, entryRange(first, std::min(endNul, first + limit)));
        for (std::size_t r = 0; r < flags.rowCount(); ++r) {
            for (int f = 0; f < flags.columnCount(); ++f) {
                if (!flags.isNull(r, f) && flags.int64At(r, f) != 0) {
                    throw EOleException(unreadableMessage());
                }
            }
        }
    }
    unread = entryRange(firstNul, endNul);
    std::vector<int> rest = entryRange(0, firstNul);
    const std::vector<int> after = entryRange(endNul, entries);
    rest.insert(rest.end(), after.begin(), after.end());
    return rest;
}

void RowWriter::joinParts(LockedRows &locked, const std::vector<std::vector<int>> &parts,
                          const std::vector<ColumnStore> &rows, int lead, const std::vector<int> &unread)
{
    locked.rows = ColumnStore(storeKinds(locked.columns));
    for (std::size_t r = 0; r < rows.front().rowCount(); ++r) {
        for (std::size_t p = 0; p < parts.size(); ++p) {
            for (int l = 0; l < lead; ++l) {
                if (rows[p].isNull(r, l) || rows[p].bytes(r, l) != rows.front().bytes(r, l)) {
                    throw EOleException(changedMessage());
                }
            }
            for (std::size_t i = 0; i < parts[p].size(); ++i) {
                locked.rows.appendValueFrom(parts[p][i], rows[p], r, lead + int(i));
            }
        }
        for (int i : unread) {
            locked.rows.appendNull(i);
        }
        locked.rows.commitRows(1);
    }
}

std::vector<std::size_t> RowWriter::matchingRows(const LockedRows &locked, const ColumnStore &store, std::size_t row,
                                                 const std::vector<int> &compared) const
{
    const ColumnStore &candidates = locked.rows;
    std::vector<std::size_t> matching;
    for (std::size_t r = 0; r < candidates.rowCount(); ++r) {
        for (int flag : locked.nulFlags) {
            if (!candidates.isNull(r, flag) && candidates.int64At(r, flag) != 0) {
                throw EOleException(unreadableMessage());
            }
        }
        if (std::all_of(compared.begin(), compared.end(),
                        [&](int c) { return store.sameValue(row, candidates, r, c); })) {
            // Read alike, but the database says it holds another value:
            // the program cannot tell this row from others by it.
            for (const auto &[column, flag] : locked.exactFlags) {
                if (candidates.isNull(r, flag) || candidates.int64At(r, flag) == 0) {
                    throw EOleException(inexactMessage(schema_.columns[std::size_t(column)].info.name));
                }
            }
            matching.push_back(r);
        }
    }
    return matching;
}

QString RowWriter::writeCondition(const ColumnStore &store, std::size_t row, const std::vector<int> &compared,
                                  const LockedRows &locked, const std::vector<std::size_t> &matching,
                                  const std::vector<int> &guarded, RowWriterParameters &parameters) const
{
    const SqlDialect &dialect = schema_.dialect();
    const long long found = (long long)(locked.rows.rowCount());
    if (found == 1) {
        return rowCondition(store, row, guarded, parameters, false) + dialect.oneRowOnly;
    }
    // Several rows answer the locator. Told apart by the program, or
    // complete duplicates: only a row id or a one-row limit writes one.
    // Rows alike in every column the result holds are no duplicates where
    // the table has columns it does not hold: they may differ there.
    const bool wholeRow =
        compared.size() == schema_.columns.size() && !schema_.unseenColumns
        && std::none_of(schema_.columns.begin(), schema_.columns.end(),
                        [](const RecordsetColumn &c) { return c.kind == StoreKind::None; });
    if (matching.size() > 1 && !wholeRow) {
        throw EOleException(schema_.unseenColumns ? unseenAmbiguousMessage((long long)(matching.size()))
                                                  : ambiguousMessage(found));
    }
    if (locked.rowIdColumn >= 0) {
        addRowId(parameters, locked.rows, matching.front(), locked.rowIdColumn);
        return rowIdMatch() + QStringLiteral(" AND ")
               + rowCondition(store, row, guarded, parameters, false);
    }
    if (wholeRow && (long long)(matching.size()) == found && !dialect.oneRowOnly.isEmpty()) {
        return rowCondition(store, row, guarded, parameters, false) + dialect.oneRowOnly;
    }
    throw EOleException(ambiguousMessage(found));
}

RowWriter::LockedRow RowWriter::lockRow(const ColumnStore &store, std::size_t row, const std::vector<int> &compared,
                                        RowWriterParameters &parameters)
{
    const SqlDialect &dialect = schema_.dialect();
    const std::vector<int> locator = locatorColumns();
    // A key value the program does not hold as stored names no row it knows.
    if (!schema_.keyColumns.empty()) {
        for (int k : locator) {
            if (!exactInSql(store, row, k)) {
                throw EOleException(inexactMessage(schema_.columns[std::size_t(k)].info.name));
            }
        }
    }
    if (!dialect.takeWriteLock.isEmpty()) {
        RowWriterParameters none;
        run(dialect.takeWriteLock.arg(schema_.qualifiedTable()), none);
    }
    refuseUnreadableLocator(store, row, locator);
    const LockedRows locked = readLocked(store, row, locator, compared);
    const std::vector<std::size_t> matching = matchingRows(locked, store, row, compared);
    if (matching.empty()) {
        // A locking read applies the database's rules for writers (row
        // level security policies): a row it does not return although a
        // plain read still finds it as the user saw it is one the user may
        // not change, not another user's change.
        if (locked.rows.rowCount() == 0 && dialect.lockingReadHides
            && !matchingRows(readLocked(store, row, locator, compared, false), store, row, compared).empty()) {
            throw EOleException(refusedMessage());
        }
        throw EOleException(staleMessage());
    }
    LockedRow result;
    result.condition =
        writeCondition(store, row, compared, locked, matching, guardedColumns(locator, compared), parameters);
    if (locked.rowIdColumn >= 0) {
        // The row written: the one matching row, or of complete duplicates
        // the one writeCondition named.
        const int parts = int(rowIdParts().size());
        result.rowId = ColumnStore(std::vector<StoreKind>(std::size_t(parts), StoreKind::Text));
        for (int p = 0; p < parts; ++p) {
            result.rowId.appendValue(p, locked.rows.value(matching.front(), locked.rowIdColumn + p));
        }
        result.rowId.commitRows(1);
    }
    return result;
}

} // namespace odbc
