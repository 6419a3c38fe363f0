#include "recordsetprivate.h"

#include "connectionobject.h"
#include "connectionobjectprivate.h"
#include "diagnostics.h"
#include "odbchandle.h"
#include "odbcruntime.h"
#include "openprogress.h"
#include "recordsetfetcher.h"
#include "rowwriter.h"
#include "statementrun.h"
#include "transactionguard.h"
#include "writeoutcome.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace odbc {

using namespace recordsetmessage;

void RecordsetPrivate::fail(const char *message)
{
    throw EOleException(QString::fromLatin1(message));
}

ConnectionObjectPrivate &RecordsetPrivate::connection() const
{
    return ConnectionObjectPrivate::of(*connection_);
}

QString RecordsetPrivate::readOnlyMessage()
{
    return QStringLiteral("The database is read-only: it accepts no changes");
}

QString RecordsetPrivate::unknownOutcomeMessage()
{
    return QStringLiteral("The connection to the database was lost while the change was being saved, and whether "
                          "it was saved cannot be found out now. Post it again once the database can be reached: "
                          "it is then looked up first and not saved twice");
}

QString RecordsetPrivate::unknowableOutcomeMessage()
{
    return QStringLiteral("The connection to the database was lost while the change was being saved, and whether "
                          "it was saved cannot be found out: the table has no primary key to look the row up by. "
                          "Refresh to see the table as it is before posting again");
}

bool RecordsetPrivate::stalled(const QElapsedTimer &attempt) const
{
    // A link that died while idle fails at once; one that failed only
    // after the whole time-out was waited for had gone silent, and running
    // the statement again would most likely wait as long once more.
    return timeout_ > 0 && attempt.elapsed() >= qint64(timeout_) * 1000;
}

void RecordsetPrivate::ensureConnected(bool &reconnecting)
{
    if (!connection_) {
        fail(kNoConnection);
    }
    if (!connection_->isOpen()) {
        // A connection the layer found dead comes back with the string it
        // was opened with; credentials given to open() separately are not
        // kept by the connection object.
        if (connection_->connectionString().isEmpty()) {
            fail(kNoConnection);
        }
        reconnecting = true;
        connection().reconnect(ConnectionObjectPrivate::reconnectWindow(timeout_));
        reconnecting = false;
    }
    // Every statement of the recordset is bounded by its time-out, also
    // where the driver ignores the statement attribute.
    connection().boundStatements(timeout_);
}

std::optional<RecordsetPrivate::Result> RecordsetPrivate::fetch()
{
    // Reading changes nothing, so a read that lost its link is simply run
    // again on a new one: the link had most likely died while idle (a
    // node restarted, a balancer's idle time-out).
    // Told the rows as they come, and that the read still works between
    // its statements: on a slow link each of them takes seconds before the
    // first row comes. Done when this returns or throws.
    OpenProgress progress(commandText_);
    for (bool retried = false;; retried = true) {
        bool reconnecting = false;
        QElapsedTimer attempt;
        attempt.start();
        try {
            ensureConnected(reconnecting);
            progress.rowsRead(0);
            return load(progress);
        } catch (const EOleException &raw) {
            const EOleException error = connection_ ? connection().classified(raw) : raw;
            if (reconnecting || retried || error.kind() != ErrorKind::ConnectionLost || stalled(attempt)) {
                throw error;
            }
            sqllog::retrying("read", error);
        }
    }
}

int RecordsetPrivate::findOutcome(WriteOp op, std::optional<std::size_t> slot, const ColumnStore &readBack,
                                  ColumnStore &found)
{
    try {
        bool reconnecting = false;
        ensureConnected(reconnecting);
        WriteOutcome outcome(connection().handle(), schema_, timeout_);
        return op == WriteOp::Delete ? outcome.ofDelete(store_, *slot) : outcome.ofWrite(readBack, found);
    } catch (const EOleException &raw) {
        if (connection_) {
            connection().classified(raw); // marks a lost link dead
        }
        return WriteOutcome::Unknown;
    }
}

bool RecordsetPrivate::earlierWriteLanded(WriteOp op, Bookmark row, std::optional<std::size_t> slot,
                                          ColumnStore &found)
{
    if (!unresolved_ || unresolved_->op != op || unresolved_->row != row) {
        return false;
    }
    int outcome = findOutcome(op, slot, unresolved_->readBack, found);
    if (outcome == WriteOutcome::NotLanded && unresolved_->alsoReadBack.rowCount() == 1) {
        outcome = findOutcome(op, slot, unresolved_->alsoReadBack, found);
    }
    switch (outcome) {
    case WriteOutcome::Landed:
        unresolved_.reset();
        return true;
    case WriteOutcome::NotLanded:
        unresolved_.reset();
        return false;
    default:
        throw EOleException(unknownOutcomeMessage(), QStringLiteral("08S01"), 0, ErrorKind::ConnectionLost);
    }
}

bool RecordsetPrivate::dropWrittenValues(std::size_t slot, Changes &changes) const
{
    for (auto it = changes.begin(); it != changes.end();) {
        // A value of another type that means the same is written again,
        // which changes nothing.
        it = store_.value(slot, it->first) == it->second ? changes.erase(it) : std::next(it);
    }
    return changes.empty();
}

template <typename Attempt>
bool RecordsetPrivate::writeRow(WriteOp op, Bookmark row, std::optional<std::size_t> slot, Attempt &&attempt,
                                ColumnStore &after)
{
    for (bool retried = false;; retried = true) {
        ColumnStore readBack(storeKinds(schema_.columns));
        bool reconnecting = false;
        QElapsedTimer clock;
        clock.start();
        try {
            ensureConnected(reconnecting);
            const bool readIt = attempt(readBack);
            after = std::move(readBack);
            return readIt;
        } catch (const EOleException &raw) {
            const bool atCommit = dynamic_cast<const CommitFailure *>(&raw) != nullptr;
            const EOleException error = connection_ ? connection().classified(raw) : raw;
            if (error.kind() == ErrorKind::ConnectionLost && atCommit
                && landedDespiteLostCommit(op, row, slot, error, readBack, after)) {
                unresolved_.reset();
                return op != WriteOp::Delete;
            }
            if (!retried && !reconnecting && worthRetrying(error, clock)) {
                sqllog::retrying("write", error);
                continue;
            }
            throwWriteFailure(error);
        }
    }
}

bool RecordsetPrivate::landedDespiteLostCommit(WriteOp op, Bookmark row, std::optional<std::size_t> slot,
                                               const EOleException &error, ColumnStore &readBack, ColumnStore &after)
{
    ColumnStore found;
    switch (findOutcome(op, slot, readBack, found)) {
    case WriteOutcome::Landed:
        after = std::move(found);
        return true;
    case WriteOutcome::NotLanded:
        return false; // as a link lost before COMMIT
    default:
        break;
    }
    // Without a key to ask by, asking later will not help.
    const bool askable = !schema_.keyColumns.empty() && (op == WriteOp::Delete || readBack.rowCount() == 1);
    if (!askable) {
        throw EOleException(unknowableOutcomeMessage(), error.sqlState(), error.nativeError(),
                            ErrorKind::ConnectionLost);
    }
    unresolved_ = Unresolved{op, row, std::move(readBack), {}};
    throw EOleException(unknownOutcomeMessage(), error.sqlState(), error.nativeError(), ErrorKind::ConnectionLost);
}

bool RecordsetPrivate::worthRetrying(const EOleException &error, const QElapsedTimer &attempt) const
{
    // A link that went silent is not waited for a second time.
    switch (error.kind()) {
    case ErrorKind::ConnectionLost:
        return !stalled(attempt);
    case ErrorKind::Conflict:
        return true;
    default:
        return false;
    }
}

void RecordsetPrivate::throwWriteFailure(const EOleException &error)
{
    if (error.kind() == ErrorKind::Conflict) {
        // Still in another's way after the second try, which read the row
        // again under lock: to the user it is another user's change to
        // the same row.
        throw EOleException(RowWriter::changedMessage(), error.sqlState(), error.nativeError(), ErrorKind::Conflict);
    }
    if (error.kind() == ErrorKind::ReadOnly) {
        // The server's own words name a statement the user never ran
        // ("SELECT FOR UPDATE in a read-only transaction").
        throw EOleException(readOnlyMessage(), error.sqlState(), error.nativeError(), ErrorKind::ReadOnly);
    }
    throw error;
}

// A write that succeeded, or whose outcome the lost link leaves unknown,
// may have changed the table's rows.
template <typename Write>
auto RecordsetPrivate::noted(Write &&write)
{
    try {
        const auto result = write();
        ownWrites_.since = true;
        return result;
    } catch (const EOleException &error) {
        if (error.kind() == ErrorKind::ConnectionLost) {
            ownWrites_.since = true;
        }
        throw;
    }
}

bool RecordsetPrivate::write(std::optional<std::size_t> slot, Bookmark row, const Changes &changes,
                             ColumnStore &after)
{
    return noted([&] {
        return writeRow(slot ? WriteOp::Update : WriteOp::Insert, row, slot, [&](ColumnStore &readBack) {
            RowWriter writer(connection().handle(), schema_, timeout_, &ownWrites_);
            return slot ? writer.update(store_, *slot, changes, readBack) : writer.insert(changes, readBack);
        }, after);
    });
}

void RecordsetPrivate::writeEdit(Bookmark row, std::size_t slot, const Changes &changes)
{
    ColumnStore after(storeKinds(schema_.columns));
    if (write(slot, row, changes, after)) {
        store_.appendRow(after, 0);
    } else {
        appendWritten(slot, changes);
        unidentified_.insert(store_.rowCount() - 1);
    }
    order_.relocate(row, store_.rowCount() - 1);
}

Bookmark RecordsetPrivate::updateRow(Bookmark row, Changes &changes)
{
    if (changes.empty()) {
        return row;
    }
    std::size_t slot = order_.slotOf(row);
    requireIdentified(slot);
    ColumnStore landed;
    const bool landedBefore = earlierWriteLanded(WriteOp::Update, row, slot, landed);
    if (landedBefore) {
        // Posted again after a lost COMMIT that did land: the row as
        // stored now is what any change left is measured from.
        store_.appendRow(landed, 0);
        slot = store_.rowCount() - 1;
        order_.relocate(row, slot);
    }
    // Otherwise every value typed is written, one equal to the value read
    // too: the write then finds another user's change.
    if (!landedBefore || !dropWrittenValues(slot, changes)) {
        writeEdit(row, slot, changes);
    }
    return row;
}

Bookmark RecordsetPrivate::insertRow(Changes &values)
{
    ColumnStore landed;
    if (earlierWriteLanded(WriteOp::Insert, 0, std::nullopt, landed)) {
        return insertLanded(landed, values);
    }
    ColumnStore after(storeKinds(schema_.columns));
    if (write(std::nullopt, 0, values, after)) {
        store_.appendRow(after, 0);
    } else {
        appendWritten(std::nullopt, values);
        unidentified_.insert(store_.rowCount() - 1);
    }
    return order_.append(store_.rowCount() - 1);
}

Bookmark RecordsetPrivate::insertLanded(const ColumnStore &landed, Changes &values)
{
    // The new row is in the table already: it is shown, and only the
    // values changed since that insert are written, to that row.
    store_.appendRow(landed, 0);
    const std::size_t slot = store_.rowCount() - 1;
    const Bookmark row = order_.append(slot);
    if (dropWrittenValues(slot, values)) {
        return row;
    }
    try {
        writeEdit(row, slot, values);
    } catch (...) {
        // Still an insert to the caller, which posts it again: the row is
        // looked up once more, as either write left it.
        ColumnStore alsoReadBack;
        if (unresolved_ && unresolved_->op == WriteOp::Update) {
            alsoReadBack = std::move(unresolved_->readBack);
        }
        unresolved_ = Unresolved{WriteOp::Insert, 0, ColumnStore(storeKinds(schema_.columns)),
                                 std::move(alsoReadBack)};
        unresolved_->readBack.appendRow(store_, slot);
        order_.remove(row);
        throw;
    }
    return row;
}

void RecordsetPrivate::removeRow(Bookmark row)
{
    const std::size_t slot = order_.slotOf(row);
    requireIdentified(slot);
    ColumnStore none;
    // An earlier delete that landed after all has taken the row already.
    if (!earlierWriteLanded(WriteOp::Delete, row, slot, none)) {
        noted([&] {
            return writeRow(WriteOp::Delete, row, slot, [&](ColumnStore &) {
                RowWriter writer(connection().handle(), schema_, timeout_, &ownWrites_);
                writer.remove(store_, slot);
                return false;
            }, none);
        });
    }
    const std::size_t position = *order_.positionOf(row);
    order_.remove(row);
    if (place_ == Place::Row && current_ == row) {
        placeOnPosition(position);
    }
}

namespace {

// The rows the last open or refresh on this thread took over: the program
// opens the same table twice at start-up, back to back, and the second
// read keeps one copy of what both hold (ColumnStore::shareWith).
thread_local const ColumnStore *lastAdopted = nullptr;

std::vector<SQLWCHAR> statementText(const QString &sql)
{
    return std::vector<SQLWCHAR>(wide(sql), wide(sql) + sql.size() + 1);
}

// Runs `probeSql` (SqlDialect::describeAfresh) and fetches its first row.
void noticeSchemaChanges(SQLHDBC connection, const QString &probeSql, DriverKind driver, int timeout)
{
    const std::vector<SQLWCHAR> probeText = statementText(probeSql);
    StatementHandle probe = allocateHandle<SQL_HANDLE_STMT>(connection);
    if (SQL_SUCCEEDED(executeText(connection, probe.get(), probeText.data(), driver, timeout))) {
        api().SQLFetch(probe.get());
    }
}

// Whether the statement, prepared again, describes the columns `schema` holds.
bool describesSameColumns(SQLHDBC connection, const std::vector<SQLWCHAR> &text, const RecordsetSchema &schema)
{
    StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(connection);
    if (!SQL_SUCCEEDED(api().SQLPrepareW(statement.get(), const_cast<SQLWCHAR *>(text.data()), SQL_NTS))) {
        return true; // nothing better to compare with
    }
    const RecordsetSchema fresh = RecordsetSchema::describe(statement.get(), schema.driver);
    return std::equal(fresh.columns.begin(), fresh.columns.end(), schema.columns.begin(), schema.columns.end(),
                      [](const RecordsetColumn &a, const RecordsetColumn &b) {
                          return a.info.name == b.info.name; // types are adjusted after describing
                      });
}

// Runs the statement and steps past the results without columns (row
// counts of statements before the query); false when no result has any.
bool runToFirstResult(SQLHDBC connection, SQLHSTMT statement, const std::vector<SQLWCHAR> &text, int timeout,
                      DriverKind driver)
{
    if (timeout > 0) {
        // Drivers that cannot time out statements say so with a warning.
        api().SQLSetStmtAttrW(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(timeout)), 0);
    }
    SQLRETURN rc = executeText(connection, statement, text.data(), driver, timeout);
    if (rc != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, statement);
    }
    for (;;) {
        SQLSMALLINT count = 0;
        check(api().SQLNumResultCols(statement, &count), SQL_HANDLE_STMT, statement);
        if (count > 0) {
            return true;
        }
        rc = api().SQLMoreResults(statement);
        if (rc == SQL_NO_DATA) {
            return false;
        }
        check(rc, SQL_HANDLE_STMT, statement);
    }
}

// Drivers that read the whole result when executing (MariaDB's,
// PostgreSQL's) know its size; the others say -1.
void announceSize(SQLHSTMT statement, OpenProgress &progress)
{
    SQLLEN expected = 0;
    if (SQL_SUCCEEDED(api().SQLRowCount(statement, &expected)) && expected > 0) {
        progress.setExpectedRows(std::size_t(expected));
    }
}

// Frees the statement, and with it the MariaDB driver's own copy of the
// whole result, before the store settles into its final size.
void settle(StatementHandle &statement, ColumnStore &store)
{
    statement.reset();
    store.squeeze();
    // That copy was allocated in step with the store's chunks, so the
    // freed memory lies in holes between them that malloc keeps for
    // itself: a million-row table held twice its size resident after
    // opening. Trimming hands the free pages back, unless another read
    // is to reuse them (Runtime::holdFreedMemory).
#ifdef __GLIBC__
    if (!Runtime::freedMemoryHeld()) {
        malloc_trim(0);
    }
#endif
}

} // namespace

RecordsetSchema RecordsetPrivate::describeResult(SQLHSTMT statement, bool readWrite, bool serverReadOnly,
                                                 OpenProgress &progress) const
{
    ConnectionObjectPrivate &connection = this->connection();
    RecordsetSchema schema = RecordsetSchema::describe(statement, connection.driverKind());
    schema.utf8Text = connection.textAsUtf8();
    schema.statementTimeout = timeout_;
    schema.resolve(connection.handle(), readWrite, commandType_, commandText_);
    schema.serverReadOnly = serverReadOnly && schema.updatable;
    if (!schema.table.isEmpty()) {
        progress.setTable(schema.table);
    }
    progress.rowsRead(0);
    return schema;
}

std::optional<RecordsetPrivate::Result> RecordsetPrivate::load(OpenProgress &progress)
{
    ConnectionObjectPrivate &connection = this->connection();
    const SQLHDBC handle = connection.handle();
    // A standby or a read-only server shows its rows and refuses every
    // change from the start, rather than at the first post.
    // Asked only where the settings allow writing: a connection opened for
    // reading is read-only by the user's own choice.
    const bool serverReadOnly =
        (connection.mode & adModeReadWrite) != adModeRead && connection.serverReadOnly();
    const bool readWrite = (connection.mode & adModeReadWrite) != adModeRead && !serverReadOnly;
    progress.rowsRead(0);
    const QString &describeAfresh = DriverProfile::dialect(connection.driverKind()).describeAfresh;

    const QString sql = commandType_ == adCmdTable
                            ? QStringLiteral("SELECT * FROM ") + quoteIdentifier(commandText_, identifierQuote(handle))
                            : commandText_;
    const std::vector<SQLWCHAR> text = statementText(sql);
    if (!describeAfresh.isEmpty()) {
        noticeSchemaChanges(handle, describeAfresh.arg(sql), connection.driverKind(), timeout_);
        progress.rowsRead(0);
    }

    std::optional<RecordsetSchema> schema;
    // A retry runs the statement again after a value outgrew its buffer;
    // every retry widens or lengthens a column, so a few are enough.
    for (int attempt = 0; attempt < 8; ++attempt) {
        StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(handle);
        if (!runToFirstResult(handle, statement.get(), text, timeout_, connection.driverKind())) {
            return std::nullopt;
        }
        // Not told here: a driver that reads the whole result while
        // executing takes its time on a large table on any link, and the
        // window it would bring up does not know the table's name yet.
        if (!schema) {
            schema = describeResult(statement.get(), readWrite, serverReadOnly, progress);
        }
        announceSize(statement.get(), progress);
        ColumnStore store(storeKinds(schema->columns));
        // A refresh most likely reads what the rows held already; a first
        // open, what the open before it read.
        store.shareWith(store_.rowCount() > 0 ? &store_ : lastAdopted);
        const bool complete =
            RecordsetFetcher::fetch(statement.get(), schema->columns, schema->utf8Text, store, &progress);
        store.shareWith(nullptr);
        sqllog::fetched(store.rowCount(), complete);
        if (!complete) {
            continue;
        }
        if (!describeAfresh.isEmpty() && !describesSameColumns(handle, text, *schema)) {
            // Described against a stale schema after all (see
            // SqlDialect::describeAfresh): this run made the connection
            // notice, the next one is right.
            schema.reset();
            continue;
        }
        settle(statement, store);
        return Result{std::move(*schema), std::move(store)};
    }
    throw EOleException(QStringLiteral("The values of the result kept outgrowing their buffers"));
}

RecordsetPrivate::~RecordsetPrivate()
{
    forgetRows();
}

void RecordsetPrivate::forgetRows() noexcept
{
    if (lastAdopted == &store_) {
        lastAdopted = nullptr;
    }
    store_ = ColumnStore();
}

void RecordsetPrivate::adopt(Result &&result)
{
    schema_ = std::move(result.schema);
#ifdef __GLIBC__
    const bool replacing = store_.rowCount() > 0;
    store_ = std::move(result.store);
    // The rows read before lay among the new ones' chunks, and malloc
    // keeps such holes: a refreshed million rows held both copies resident.
    if (replacing) {
        malloc_trim(0);
    }
#else
    store_ = std::move(result.store);
#endif
    lastAdopted = &store_;
    // Bookmarks go on from where the last result left off, so one kept
    // from before can never name a row of this result.
    Bookmark first = order_.end();
    if (first == 0 || std::uint64_t(first) + store_.rowCount() >= std::numeric_limits<Bookmark>::max()) {
        first = 1;
    }
    order_.reset(store_.rowCount(), first);
    unidentified_.clear();
    ownWrites_ = {};
    open_ = true;
    clearEdit();
    unresolved_.reset();
}

std::optional<std::size_t> RecordsetPrivate::findIn(const Result &fresh, Bookmark row) const
{
    if (!order_.contains(row) || storeKinds(fresh.schema.columns) != storeKinds(schema_.columns)) {
        return std::nullopt;
    }
    const std::size_t oldSlot = order_.slotOf(row);
    std::vector<int> identifying = schema_.keyColumns;
    if (identifying.empty()) {
        for (int c = 0; c < store_.columnCount(); ++c) {
            identifying.push_back(c);
        }
    }
    const auto isRow = [&](std::size_t r) {
        return std::all_of(identifying.begin(), identifying.end(),
                           [&](int c) { return store_.sameValue(oldSlot, fresh.store, r, c); });
    };
    // Most rows are where they were: look there first, and only then scan
    // the whole result, row by row from the first.
    if (const std::optional<std::size_t> was = order_.positionOf(row);
        was && *was < fresh.store.rowCount() && isRow(*was)) {
        return was;
    }
    for (std::size_t r = 0; r < fresh.store.rowCount(); ++r) {
        if (isRow(r)) {
            return r;
        }
    }
    return std::nullopt;
}

void RecordsetPrivate::requireIdentified(std::size_t slot) const
{
    if (unidentified_.count(slot)) {
        throw EOleException(RowWriter::unidentifiedMessage());
    }
}

void RecordsetPrivate::requireOpen() const
{
    if (!open_) {
        fail(kClosed);
    }
}

void RecordsetPrivate::requireColumn(int index) const
{
    requireOpen();
    if (index < 0 || index >= int(schema_.columns.size())) {
        fail(kNoSuchColumn);
    }
}

void RecordsetPrivate::requireCurrent() const
{
    requireOpen();
    if (place_ != Place::Row || !order_.contains(current_)) {
        fail(kNoCurrentRow);
    }
}

void RecordsetPrivate::requireIdle() const
{
    if (editMode_ != adEditNone) {
        fail(kNotNow);
    }
}

void RecordsetPrivate::requireWritable() const
{
    requireOpen();
    if (!schema_.writable) {
        fail(kReadOnly);
    }
}

void RecordsetPrivate::placeOnPosition(std::size_t position)
{
    if (order_.count() == 0) {
        place_ = Place::Eof;
        current_ = 0;
        return;
    }
    place_ = Place::Row;
    current_ = order_.bookmarkAt(std::min(position, order_.count() - 1));
}

void RecordsetPrivate::appendWritten(std::optional<std::size_t> base, const Changes &changes)
{
    for (int c = 0; c < store_.columnCount(); ++c) {
        if (const auto it = changes.find(c); it != changes.end()) {
            store_.appendValue(c, it->second);
        } else if (base) {
            store_.appendValueFrom(c, store_, *base);
        } else {
            store_.appendNull(c);
        }
    }
    store_.commitRows(1);
}

void RecordsetPrivate::clearEdit() noexcept
{
    editMode_ = adEditNone;
    editRow_ = 0;
    pending_.clear();
}

void RecordsetPrivate::checkInvariants() const
{
#ifndef NDEBUG
    const auto require = [this](bool holds, const char *rule) {
        if (!holds) {
            std::fprintf(stderr, "Recordset on \"%s\": edit mode %d breaks the rule: %s\n",
                         qPrintable(commandText_), int(editMode_), rule);
            std::abort();
        }
    };
    const auto isColumn = [this](const auto &change) {
        return change.first >= 0 && change.first < int(schema_.columns.size());
    };
    require(open_ || (order_.count() == 0 && place_ == Place::Bof && editMode_ == adEditNone),
            "no rows, no cursor and no change while closed");
    require(order_.count() <= store_.rowCount(), "every row shown has a slot");
    require(place_ == Place::Row ? order_.contains(current_) : current_ == 0,
            "the cursor on a row of the result, or at BOF or EOF with no row");
    require(editMode_ != adEditNone || (editRow_ == 0 && pending_.empty()), "no change pending while idle");
    require(editMode_ != adEditInProgress || (order_.contains(editRow_) && !pending_.empty()),
            "a change pending for a row of the result, with a value set");
    require(editMode_ != adEditAdd || editRow_ == 0, "a new row names no row of the result");
    require(std::all_of(pending_.begin(), pending_.end(), isColumn), "a change pending only to columns");
    require(!unresolved_ || (unresolved_->op == WriteOp::Insert) == (unresolved_->row == 0),
            "an unresolved write names its row, unless it inserted one");
    require(!open_ || unidentified_.empty() || *unidentified_.rbegin() < store_.rowCount(),
            "rows not found again as stored are rows held");
#endif
}

} // namespace odbc
