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

bool RecordsetPrivate::earlierWriteLanded(WriteOp op, std::optional<std::size_t> slot, ColumnStore &found)
{
    const Bookmark row = op == WriteOp::Insert ? 0 : op == WriteOp::Update ? editRow_ : current_;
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

bool RecordsetPrivate::dropWrittenValues(std::size_t slot)
{
    for (auto it = pending_.begin(); it != pending_.end();) {
        // A value of another type that means the same is written again,
        // which changes nothing.
        it = store_.value(slot, it->first) == it->second ? pending_.erase(it) : std::next(it);
    }
    return pending_.empty();
}

template <typename Attempt>
bool RecordsetPrivate::writeRow(WriteOp op, std::optional<std::size_t> slot, Attempt &&attempt, ColumnStore &after)
{
    const Bookmark row = op == WriteOp::Insert ? 0 : op == WriteOp::Update ? editRow_ : current_;
    const auto adopt = [&](ColumnStore &found) {
        after = std::move(found);
        unresolved_.reset();
        return op != WriteOp::Delete;
    };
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
            if (error.kind() == ErrorKind::ConnectionLost && atCommit) {
                ColumnStore found;
                switch (findOutcome(op, slot, readBack, found)) {
                case WriteOutcome::Landed:
                    return adopt(found);
                case WriteOutcome::NotLanded:
                    break; // as a link lost before COMMIT
                default:
                    // Without a key to ask by, asking later will not help.
                    const bool askable =
                        !schema_.keyColumns.empty() && (op == WriteOp::Delete || readBack.rowCount() == 1);
                    if (!askable) {
                        throw EOleException(unknowableOutcomeMessage(), error.sqlState(), error.nativeError(),
                                            ErrorKind::ConnectionLost);
                    }
                    unresolved_ = Unresolved{op, row, std::move(readBack), {}};
                    throw EOleException(unknownOutcomeMessage(), error.sqlState(), error.nativeError(),
                                        ErrorKind::ConnectionLost);
                }
            }
            const bool again = error.kind() == ErrorKind::ConnectionLost || error.kind() == ErrorKind::Conflict;
            // A link that went silent is not waited for a second time.
            if (!retried && !reconnecting && again && !(error.kind() == ErrorKind::ConnectionLost && stalled(clock))) {
                sqllog::retrying("write", error);
                continue;
            }
            if (error.kind() == ErrorKind::Conflict) {
                // Still in another's way after the second try, which read
                // the row again under lock: to the user it is another
                // user's change to the same row.
                throw EOleException(RowWriter::changedMessage(), error.sqlState(), error.nativeError(),
                                    ErrorKind::Conflict);
            }
            if (error.kind() == ErrorKind::ReadOnly) {
                // The server's own words name a statement the user never
                // ran ("SELECT FOR UPDATE in a read-only transaction").
                throw EOleException(readOnlyMessage(), error.sqlState(), error.nativeError(), ErrorKind::ReadOnly);
            }
            throw error;
        }
    }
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

bool RecordsetPrivate::write(std::optional<std::size_t> slot, ColumnStore &after)
{
    return noted([&] {
        return writeRow(slot ? WriteOp::Update : WriteOp::Insert, slot, [&](ColumnStore &readBack) {
            RowWriter writer(connection().handle(), schema_, timeout_, &ownWrites_);
            return slot ? writer.update(store_, *slot, pending_, readBack) : writer.insert(pending_, readBack);
        }, after);
    });
}

void RecordsetPrivate::remove(std::size_t slot)
{
    ColumnStore none;
    if (earlierWriteLanded(WriteOp::Delete, slot, none)) {
        return; // the row is gone already
    }
    noted([&] {
        return writeRow(WriteOp::Delete, slot, [&](ColumnStore &) {
            RowWriter writer(connection().handle(), schema_, timeout_, &ownWrites_);
            writer.remove(store_, slot);
            return false;
        }, none);
    });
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
            schema = RecordsetSchema::describe(statement.get(), connection.driverKind());
            schema->utf8Text = connection.textAsUtf8();
            schema->statementTimeout = timeout_;
            schema->resolve(handle, readWrite, commandType_, commandText_);
            schema->serverReadOnly = serverReadOnly && schema->updatable;
            if (!schema->table.isEmpty()) {
                progress.setTable(schema->table);
            }
            progress.rowsRead(0);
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
    editMode_ = adEditNone;
    pending_.clear();
    unresolved_.reset();
}

std::optional<std::size_t> RecordsetPrivate::findCurrentIn(const Result &fresh) const
{
    if (place_ != Place::Row || !order_.contains(current_)
        || storeKinds(fresh.schema.columns) != storeKinds(schema_.columns)) {
        return std::nullopt;
    }
    const std::size_t oldSlot = order_.slotOf(current_);
    std::vector<int> identifying = schema_.keyColumns;
    if (identifying.empty()) {
        for (int c = 0; c < store_.columnCount(); ++c) {
            identifying.push_back(c);
        }
    }
    const auto isCurrent = [&](std::size_t r) {
        return std::all_of(identifying.begin(), identifying.end(),
                           [&](int c) { return store_.sameValue(oldSlot, fresh.store, r, c); });
    };
    // Most rows are where they were: look there first, and only then scan
    // the whole result, row by row from the first.
    if (const std::optional<std::size_t> was = order_.positionOf(current_);
        was && *was < fresh.store.rowCount() && isCurrent(*was)) {
        return was;
    }
    for (std::size_t r = 0; r < fresh.store.rowCount(); ++r) {
        if (isCurrent(r)) {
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

void RecordsetPrivate::appendWritten(std::optional<std::size_t> base, const std::map<int, Variant> &changes)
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

} // namespace odbc
