// How the row writer names a row in SQL: the columns that locate it, the
// terms that compare each value, its row id, and the rows an update left
// holding the values it wrote.

#include "rowwriter.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <set>

namespace odbc {

namespace {

// Whether the dialect matches values of `kind` through its temporalMatch,
// not by equality.
bool matchedAsMoment(const SqlDialect &dialect, StoreKind kind)
{
    return !dialect.temporalMatch.isEmpty()
           && (kind == StoreKind::Date || kind == StoreKind::Timestamp || kind == StoreKind::Time);
}

// U+FFFD in UTF-8: what the store holds in place of bytes that were not UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A column of one text value, for row ids read back from the database.
RecordsetColumn textColumn()
{
    RecordsetColumn c;
    c.kind = StoreKind::Text;
    c.sqlType = SQL_WVARCHAR;
    c.capacity = 64;
    return c;
}

// The terms joined by AND, in parenthesised groups when they are many: a
// database parses a long chain as a tree as deep as the chain is long,
// and SQLite refuses one deeper than 1000 (a row of a table of 2000
// columns compared whole).
QString conjunction(QStringList terms)
{
    constexpr int kGroup = 64;
    if (terms.isEmpty()) {
        return QStringLiteral("1 = 1");
    }
    while (terms.size() > kGroup) {
        QStringList groups;
        for (int first = 0; first < terms.size(); first += kGroup) {
            groups << QLatin1Char('(') + terms.mid(first, kGroup).join(QStringLiteral(" AND ")) + QLatin1Char(')');
        }
        terms = groups;
    }
    return terms.join(QStringLiteral(" AND "));
}

} // namespace

std::vector<int> RowWriter::locatorColumns() const
{
    std::vector<int> wanted = schema_.keyColumns;
    if (wanted.empty()) {
        for (int c = 0; c < int(schema_.columns.size()); ++c) {
            if (schema_.columns[std::size_t(c)].comparable) {
                wanted.push_back(c);
            }
        }
    }
    // A base column the result holds twice is compared once.
    std::vector<int> result;
    std::set<QString> seen;
    for (int c : wanted) {
        if (seen.insert(schema_.columns[std::size_t(c)].baseColumn.toLower()).second) {
            result.push_back(c);
        }
    }
    return result;
}

QString RowWriter::term(int column, bool isNull) const
{
    const RecordsetColumn &c = schema_.columns[std::size_t(column)];
    const QString name = schema_.quoted(c.baseColumn);
    if (isNull) {
        return name + QStringLiteral(" IS NULL");
    }
    if (c.zonedTimestamp && !schema_.dialect().zonedMatch.isEmpty()) {
        return schema_.dialect().zonedMatch.arg(name);
    }
    if (matchedAsMoment(schema_.dialect(), c.kind)) {
        return schema_.dialect().temporalMatch.arg(name);
    }
    if (c.kind == StoreKind::Text && !isKey(column)) {
        return exactText(name);
    }
    return name + QStringLiteral(" = ?");
}

bool RowWriter::isKey(int column) const
{
    return std::find(schema_.keyColumns.begin(), schema_.keyColumns.end(), column) != schema_.keyColumns.end();
}

QString RowWriter::exactText(const QString &expression) const
{
    const QString &match = schema_.dialect().exactTextMatch;
    return match.isEmpty() ? expression + QStringLiteral(" = ?") : match.arg(expression);
}

bool RowWriter::exactInSql(const ColumnStore &store, std::size_t row, int column) const
{
    const StoreKind kind = schema_.columns[std::size_t(column)].kind;
    if (store.isNull(row, column)) {
        return !(schema_.dialect().nullMayBeInvalidDate && (kind == StoreKind::Date || kind == StoreKind::Timestamp));
    }
    return kind != StoreKind::Text || store.bytes(row, column).find(kReplacement) == std::string_view::npos;
}

QString RowWriter::rowCondition(const ColumnStore &store, std::size_t row, const std::vector<int> &columns,
                                RowWriterParameters &parameters, bool asRead, bool verified) const
{
    const SqlDialect &dialect = schema_.dialect();
    QStringList terms;
    for (int c : columns) {
        if (!verified && !exactInSql(store, row, c)) {
            continue;
        }
        const bool isNull = store.isNull(row, c);
        const RecordsetColumn &column = schema_.columns[std::size_t(c)];
        if (asRead && !isNull && column.kind == StoreKind::Text) {
            const QString name = schema_.quoted(column.baseColumn);
            if (!dialect.textStartsWith.isEmpty()) {
                QString pattern = decodeUtf8(store.bytes(row, c));
                pattern.replace(QLatin1Char('!'), QStringLiteral("!!"))
                    .replace(QLatin1Char('%'), QStringLiteral("!%"))
                    .replace(QLatin1Char('_'), QStringLiteral("!_"));
                terms << dialect.textStartsWith.arg(name);
                parameters.addValue(pattern + QLatin1Char('%'), column);
            }
            terms << exactText(dialect.textAsRead.arg(name));
            parameters.addStored(store, row, c, column);
            continue;
        }
        terms << term(c, isNull);
        if (!isNull) {
            parameters.addStored(store, row, c, schema_.columns[std::size_t(c)]);
        }
    }
    return conjunction(terms);
}

std::vector<int> RowWriter::comparedColumns(const std::map<int, Variant> *changes) const
{
    // An update of a keyed row: the key and the changed columns, and every
    // other column SQL compares exactly, so a key another user gave to
    // another row (two keys swapped) names a row that differs from the one
    // read. Another user's change to a floating-point or long value the
    // user did not touch is kept, and read back. Every column otherwise.
    std::vector<int> result;
    for (int c = 0; c < int(schema_.columns.size()); ++c) {
        const RecordsetColumn &column = schema_.columns[std::size_t(c)];
        if (column.kind == StoreKind::None) {
            continue;
        }
        if (!changes || schema_.keyColumns.empty() || column.comparable || changes->count(c)
            || std::find(schema_.keyColumns.begin(), schema_.keyColumns.end(), c) != schema_.keyColumns.end()) {
            result.push_back(c);
        }
    }
    return result;
}

QString RowWriter::rowLocator() const
{
    if (!schema_.rowIds) {
        return {};
    }
    return schema_.rowIdName;
}

QStringList RowWriter::rowIdParts() const
{
    QStringList parts;
    if (const QString locator = rowLocator(); !locator.isEmpty()) {
        parts << locator;
        if (!schema_.dialect().rowTable.isEmpty()) {
            parts << schema_.dialect().rowTable;
        }
    }
    return parts;
}

QString RowWriter::rowIdMatch() const
{
    const SqlDialect &dialect = schema_.dialect();
    const QStringList parts = rowIdParts();
    QString match = dialect.rowLocatorMatch.arg(parts.value(0));
    if (parts.size() > 1) {
        match += QStringLiteral(" AND ") + dialect.rowTableMatch.arg(parts[1]);
    }
    return match;
}

std::vector<RecordsetColumn> RowWriter::rowIdColumns() const
{
    return std::vector<RecordsetColumn>(std::size_t(rowIdParts().size()), textColumn());
}

void RowWriter::addRowId(RowWriterParameters &parameters, const ColumnStore &rows, std::size_t row, int first) const
{
    for (int p = 0; p < int(rowIdParts().size()); ++p) {
        parameters.addStored(rows, row, first + p, textColumn());
    }
}

bool RowWriter::isText(int column) const
{
    return schema_.columns[std::size_t(column)].kind == StoreKind::Text;
}

QString RowWriter::nulTest(int column) const
{
    return schema_.dialect().holdsNul.arg(schema_.quoted(schema_.columns[std::size_t(column)].baseColumn));
}

std::vector<int> RowWriter::guardedColumns(const std::vector<int> &locator, const std::vector<int> &compared) const
{
    // The write names the row again by its locator, plus the values read of
    // every compared column SQL compares exactly: where the lock holds
    // nothing (a MyISAM table, a driver we know no lock for) a change made
    // since that read still fails the write instead of being overwritten.
    // Where the lock always holds, the locked read has already compared
    // them, and naming them again could only fail the write falsely: a
    // value the driver cannot hand over as stored (SQLite's 2.5 in an
    // INTEGER column, read as 2; PostgreSQL's infinite date) is found by
    // the read through the same driver but not by SQL.
    std::vector<int> guarded = locator;
    if (schema_.dialect().lockAlwaysHolds) {
        return guarded;
    }
    for (int c : compared) {
        if (schema_.columns[std::size_t(c)].comparable && std::find(guarded.begin(), guarded.end(), c) == guarded.end()) {
            guarded.push_back(c);
        }
    }
    return guarded;
}

std::vector<std::size_t> RowWriter::rowsWritten(const ColumnStore &store, std::size_t row,
                                               const std::map<int, Variant> &changes, ColumnStore &found)
{
    // The values written go into the condition where the database keeps
    // them as sent; a decimal, time or timestamp may come back rounded to
    // the column, and is left to the comparison below.
    RowWriterParameters parameters;
    QStringList terms;
    std::vector<int> unchanged;
    for (int c = 0; c < int(schema_.columns.size()); ++c) {
        const RecordsetColumn &column = schema_.columns[std::size_t(c)];
        if (column.kind == StoreKind::None) {
            continue;
        }
        if (const auto it = changes.find(c); it != changes.end()) {
            const bool exact = column.comparable && column.kind != StoreKind::Decimal && column.kind != StoreKind::Time
                               && column.kind != StoreKind::Timestamp
                               && !matchedAsMoment(schema_.dialect(), column.kind);
            if (exact) {
                terms << term(c, it->second.isNull());
                if (!it->second.isNull()) {
                    parameters.addValue(it->second, column);
                }
            }
            continue;
        }
        unchanged.push_back(c);
    }
    std::vector<int> comparable;
    std::copy_if(unchanged.begin(), unchanged.end(), std::back_inserter(comparable),
                 [&](int c) { return schema_.columns[std::size_t(c)].comparable; });
    // Without a key, lockRow has made sure every comparable value is the
    // one stored, however it reads.
    if (!comparable.empty()) {
        terms << rowCondition(store, row, comparable, parameters, false, true);
    }
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                            .arg(columnList(), schema_.qualifiedTable(), conjunction(terms));
    found = select(sql, parameters, schema_.columns);
    std::vector<std::size_t> result;
    for (std::size_t r = 0; r < found.rowCount(); ++r) {
        if (std::all_of(unchanged.begin(), unchanged.end(),
                        [&](int c) { return store.sameValue(row, found, r, c); })) {
            result.push_back(r);
        }
    }
    return result;
}

} // namespace odbc
