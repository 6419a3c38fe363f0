// The texts of the row writer's refusals and failures.

#include "rowwriter.h"

namespace odbc {

// readLocked and joinParts throw this too, when two partial reads of the same rows disagree in row
// count or in a row id.
QString RowWriter::changedMessage()
{
    return QStringLiteral("The row was changed or deleted by another user since it was read");
}

QString RowWriter::ownChangeMessage()
{
    return QStringLiteral("The row was changed or deleted since it was read, by another user or by the database "
                          "as part of an earlier change of yours (a cascading foreign key or a trigger). Refresh "
                          "to see it as stored");
}

// Names the database's own side effects as a possible cause only when ownWrites_ records an
// earlier write and the catalog says writes here may change other rows, or cannot be read.
QString RowWriter::staleMessage() const
{
    if (!ownWrites_ || !ownWrites_->since) {
        return changedMessage();
    }
    if (!ownWrites_->changeOtherRows) {
        try {
            // The answer is kept in ownWrites_, so later refusals skip the catalog query. A failed
            // query stores nothing, and the next call asks again.
            ownWrites_->changeOtherRows = schema_.writesMayChangeOtherRows(connection_);
        } catch (const EOleException &) {
            return ownChangeMessage(); // the catalog cannot rule it out
        }
    }
    return *ownWrites_->changeOtherRows ? ownChangeMessage() : changedMessage();
}

// lockRow uses this when the locking read returns no row but a plain read still finds one matching
// what the program holds.
QString RowWriter::refusedMessage()
{
    return QStringLiteral("The database does not let you change this row");
}

QString RowWriter::ambiguousMessage(long long rows)
{
    return QStringLiteral("The row cannot be identified uniquely: %1 rows in the table hold the same values").arg(rows);
}

QString RowWriter::unseenAmbiguousMessage(long long rows)
{
    return QStringLiteral("The row cannot be identified uniquely: %1 rows in the table hold the same values in "
                          "every column shown")
        .arg(rows);
}

// A single nonzero NUL flag among the rows found is enough for this refusal, even if that row is
// not the one meant.
QString RowWriter::unreadableMessage()
{
    return QStringLiteral("The row cannot be identified uniquely: it holds text with a NUL character, which cannot "
                          "be read exactly");
}

QString RowWriter::inexactMessage(const QString &column)
{
    return QStringLiteral("The row cannot be identified: the value of column '%1' cannot be read exactly as "
                          "stored")
        .arg(column);
}

// Raised by keylessPart alone: with a row id, a wide table is read in several parts instead. With
// a limit of 100, 101 entries besides the NUL tests end here.
QString RowWriter::tooWideMessage()
{
    return QStringLiteral("The table has more columns than the database can read back with what identifies a row: "
                          "its rows cannot be written");
}

QString RowWriter::tooLargeMessage(std::size_t bytes, long long limit)
{
    // Each arg() call fills the lowest-numbered marker left, so bytes must come before limit.
    return QStringLiteral("The row's values take about %1 bytes, more than the database server takes in one "
                          "statement (%2 bytes): nothing was written")
        .arg(bytes)
        .arg(limit);
}

QString RowWriter::notStoredMessage()
{
    return QStringLiteral("The database did not store the new row");
}

QString RowWriter::unidentifiedMessage()
{
    return QStringLiteral("The row cannot be identified: the database stored it differently from what was "
                          "written, and it could not be found again. Refresh to see it as stored");
}

} // namespace odbc
