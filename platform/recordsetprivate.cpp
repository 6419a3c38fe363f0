#include "recordsetprivate.h"

#include "connectionobject.h"
#include "connectionobjectprivate.h"
#include "diagnostics.h"
#include "odbchandle.h"
#include "openprogress.h"
#include "recordsetfetcher.h"
#include "rowwriter.h"

#include <limits>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace odbc {

namespace {

[[noreturn]] void fail(const char *message)
{
    throw EOleException(QString::fromLatin1(message));
}

constexpr const char *kClosed = "Operation is not allowed when the object is closed";
constexpr const char *kNoCurrentRow = "Either BOF or EOF is True, or the current record has been deleted. Requested "
                                      "operation requires a current record";
constexpr const char *kOutOfRange =
    "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another";
constexpr const char *kNoSuchColumn =
    "Item cannot be found in the collection corresponding to the requested name or ordinal";
constexpr const char *kReadOnly = "Current Recordset does not support updating. This may be a limitation of the "
                                  "provider, or of the selected locktype";
constexpr const char *kNotNow = "Operation is not allowed in this context";
constexpr const char *kRowGone = "The bookmark names no row of this recordset";
constexpr const char *kNoConnection =
    "The connection cannot be used to perform this operation. It is either closed or invalid in this context";

} // namespace

template <typename Work>
auto RecordsetPrivate::onDatabase(Work &&work) -> decltype(work())
{
    try {
        return work();
    } catch (const EOleException &e) {
        if (connection_ && !e.sqlState().isEmpty()
            && ConnectionObjectPrivate::of(*connection_)
                   .handleFailure(Diagnostics({{e.sqlState(), e.nativeError(), e.message()}}))
            && !e.isConnectionFailure()) {
            // The MariaDB driver reports a link lost during SET autocommit
            // as HY001; the connection object found it dead all the same,
            // and whoever catches this should see a connection failure.
            throw EOleException(e.message(), QStringLiteral("08S01"), e.nativeError());
        }
        throw;
    }
}

void RecordsetPrivate::ensureConnected()
{
    if (!connection_) {
        fail(kNoConnection);
    }
    if (connection_->isOpen()) {
        // Every statement of the recordset is bounded by its time-out, also
        // where the driver ignores the statement attribute.
        ConnectionObjectPrivate::of(*connection_).boundStatements(timeout_);
        return;
    }
    // A connection the layer found dead comes back with the string it was
    // opened with; credentials given to open() separately are not kept by
    // the connection object.
    if (connection_->connectionString().isEmpty()) {
        fail(kNoConnection);
    }
    try {
        connection_->open(QString(), QString(), QString(), adConnectUnspecified);
    } catch (const EOleException &e) {
        // The MariaDB driver answers an unreachable server with HY000; a
        // reconnect that fails leaves the link as dead as it was.
        if (!e.isConnectionFailure()) {
            throw EOleException(e.message(), QStringLiteral("08001"), e.nativeError());
        }
        throw;
    }
    ConnectionObjectPrivate::of(*connection_).boundStatements(timeout_);
}

namespace {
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
} // namespace

std::optional<RecordsetPrivate::Result> RecordsetPrivate::load()
{
    ConnectionObjectPrivate &connection = ConnectionObjectPrivate::of(*connection_);
    const SQLHDBC handle = connection.handle();
    const bool readWrite = (connection.mode & adModeReadWrite) != adModeRead;

    const QString sql = commandType_ == adCmdTable
                            ? QStringLiteral("SELECT * FROM ") + quoteIdentifier(commandText_, identifierQuote(handle))
                            : commandText_;
    const std::vector<SQLWCHAR> text(wide(sql), wide(sql) + sql.size() + 1);

    if (connection.driverKind() == DriverKind::Sqlite) {
        // The SQLite driver describes a statement against the schema the
        // connection last saw: after another connection changed the table,
        // the first run describes the old columns over rows of the new ones
        // (and crashes in the driver fetching a dropped one). A first fetch
        // from a run that yields no rows makes the connection notice the
        // change; the check after the fetch below catches what this misses.
        const QString probeSql = QStringLiteral("SELECT * FROM (%1) LIMIT 0").arg(sql);
        const std::vector<SQLWCHAR> probeText(wide(probeSql), wide(probeSql) + probeSql.size() + 1);
        StatementHandle probe = allocateHandle<SQL_HANDLE_STMT>(handle);
        if (SQL_SUCCEEDED(api().SQLExecDirectW(probe.get(), const_cast<SQLWCHAR *>(probeText.data()), SQL_NTS))) {
            api().SQLFetch(probe.get());
        }
    }

    // Told the rows as they come; done when this returns or throws.
    OpenProgress progress(commandText_);
    std::optional<RecordsetSchema> schema;
    // A retry runs the statement again after a value outgrew its buffer;
    // every retry widens or lengthens a column, so a few are enough.
    for (int attempt = 0; attempt < 8; ++attempt) {
        StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(handle);
        if (timeout_ > 0) {
            // Drivers that cannot time out statements say so with a warning.
            api().SQLSetStmtAttrW(statement.get(), SQL_ATTR_QUERY_TIMEOUT,
                                  reinterpret_cast<SQLPOINTER>(SQLULEN(timeout_)), 0);
        }
        SQLRETURN rc = api().SQLExecDirectW(statement.get(), const_cast<SQLWCHAR *>(text.data()), SQL_NTS);
        if (rc != SQL_NO_DATA) {
            check(rc, SQL_HANDLE_STMT, statement.get());
        }
        // Results without columns (row counts of statements before the
        // query) are skipped.
        for (;;) {
            SQLSMALLINT count = 0;
            check(api().SQLNumResultCols(statement.get(), &count), SQL_HANDLE_STMT, statement.get());
            if (count > 0) {
                break;
            }
            rc = api().SQLMoreResults(statement.get());
            if (rc == SQL_NO_DATA) {
                return std::nullopt;
            }
            check(rc, SQL_HANDLE_STMT, statement.get());
        }
        if (!schema) {
            schema = RecordsetSchema::describe(statement.get(), connection.driverKind());
            schema->utf8Text = connection.textAsUtf8();
            schema->resolve(handle, readWrite, commandType_, commandText_);
            if (!schema->table.isEmpty()) {
                progress.setTable(schema->table);
            }
        }
        // Drivers that read the whole result when executing (MariaDB's,
        // PostgreSQL's) know its size; the others say -1.
        SQLLEN expected = 0;
        if (SQL_SUCCEEDED(api().SQLRowCount(statement.get(), &expected)) && expected > 0) {
            progress.setExpectedRows(std::size_t(expected));
        }
        ColumnStore store(storeKinds(schema->columns));
        if (!RecordsetFetcher::fetch(statement.get(), schema->columns, schema->utf8Text, store, &progress)) {
            continue;
        }
        if (connection.driverKind() == DriverKind::Sqlite && !describesSameColumns(handle, text, *schema)) {
            // Described against a stale schema after all (see above): this
            // run made the connection notice, the next one is right.
            schema.reset();
            continue;
        }
        // The MariaDB driver holds its own copy of the whole result until
        // the statement goes: free it before anything else.
        statement.reset();
        store.squeeze();
        // That copy was allocated in step with the store's chunks, so the
        // freed memory lies in holes between them that malloc keeps for
        // itself: a million-row table held twice its size resident after
        // opening. Trimming hands the free pages back.
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        return Result{std::move(*schema), std::move(store)};
    }
    throw EOleException(QStringLiteral("The values of the result kept outgrowing their buffers"));
}

void RecordsetPrivate::adopt(Result &&result)
{
    schema_ = std::move(result.schema);
    store_ = std::move(result.store);
    // Bookmarks go on from where the last result left off, so one kept
    // from before can never name a row of this result.
    Bookmark first = order_.end();
    if (first == 0 || std::uint64_t(first) + store_.rowCount() >= std::numeric_limits<Bookmark>::max()) {
        first = 1;
    }
    order_.reset(store_.rowCount(), first);
    open_ = true;
    editMode_ = adEditNone;
    pending_.clear();
}

void RecordsetPrivate::open(Command &command)
{
    close();
    connection_ = command.activeConnection();
    if (!connection_) {
        fail(kNoConnection);
    }
    commandType_ = command.commandType();
    commandText_ = command.commandText();
    timeout_ = command.commandTimeout();
    std::optional<Result> result = onDatabase([&] {
        ensureConnected();
        return load();
    });
    if (!result) {
        return;
    }
    adopt(std::move(*result));
    placeOnPosition(0);
}

void RecordsetPrivate::close() noexcept
{
    open_ = false;
    schema_ = RecordsetSchema();
    store_ = ColumnStore();
    order_.reset(0, order_.end());
    place_ = Place::Bof;
    current_ = 0;
    editMode_ = adEditNone;
    pending_.clear();
}

bool RecordsetPrivate::supports(CursorOptionEnum option) const
{
    if (!open_) {
        return false;
    }
    switch (option) {
    case adBookmark:
    case adMovePrevious:
    case adApproxPosition:
    case adResync:
        return true;
    case adUpdate:
    case adAddNew:
    case adDelete:
        return schema_.writable;
    }
    return false;
}

const std::vector<ColumnInfo> &RecordsetPrivate::columns() const
{
    static const std::vector<ColumnInfo> none;
    return open_ ? schema_.infos : none;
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

bool RecordsetPrivate::bof() const
{
    requireOpen();
    return place_ == Place::Bof || order_.count() == 0;
}

bool RecordsetPrivate::eof() const
{
    requireOpen();
    return place_ == Place::Eof || order_.count() == 0;
}

void RecordsetPrivate::moveFirst()
{
    requireOpen();
    if (order_.count() == 0) {
        place_ = Place::Bof;
        return;
    }
    placeOnPosition(0);
}

void RecordsetPrivate::moveLast()
{
    requireOpen();
    if (order_.count() == 0) {
        place_ = Place::Eof;
        return;
    }
    placeOnPosition(order_.count() - 1);
}

void RecordsetPrivate::moveNext()
{
    requireOpen();
    if (eof()) {
        fail(kNoCurrentRow);
    }
    if (place_ == Place::Bof) {
        placeOnPosition(0);
        return;
    }
    const std::optional<Bookmark> next = order_.next(current_);
    if (!next) {
        place_ = Place::Eof;
        current_ = 0;
        return;
    }
    current_ = *next;
}

void RecordsetPrivate::movePrevious()
{
    requireOpen();
    if (bof()) {
        fail(kNoCurrentRow);
    }
    if (place_ == Place::Eof) {
        placeOnPosition(order_.count() - 1);
        return;
    }
    const std::optional<Bookmark> previous = order_.previous(current_);
    if (!previous) {
        place_ = Place::Bof;
        current_ = 0;
        return;
    }
    current_ = *previous;
}

int RecordsetPrivate::recordCount() const
{
    requireOpen();
    return int(std::min<std::size_t>(order_.count(), std::numeric_limits<int>::max()));
}

int RecordsetPrivate::absolutePosition() const
{
    requireOpen();
    if (place_ != Place::Row) {
        return -1;
    }
    const std::optional<std::size_t> position = order_.positionOf(current_);
    return position ? int(*position + 1) : -1;
}

void RecordsetPrivate::setAbsolutePosition(int position)
{
    requireOpen();
    if (position < 1 || std::size_t(position) > order_.count()) {
        fail(kOutOfRange);
    }
    placeOnPosition(std::size_t(position - 1));
}

Bookmark RecordsetPrivate::bookmark() const
{
    requireCurrent();
    return current_;
}

void RecordsetPrivate::setBookmark(Bookmark bookmark)
{
    requireOpen();
    if (!order_.contains(bookmark)) {
        fail(kRowGone);
    }
    place_ = Place::Row;
    current_ = bookmark;
}

Variant RecordsetPrivate::value(int index) const
{
    requireColumn(index);
    if (editMode_ == adEditAdd) {
        const auto it = pending_.find(index);
        return it == pending_.end() ? Variant() : it->second;
    }
    requireCurrent();
    if (editMode_ == adEditInProgress && editRow_ == current_) {
        if (const auto it = pending_.find(index); it != pending_.end()) {
            return it->second;
        }
    }
    return store_.value(order_.slotOf(current_), index);
}

Variant RecordsetPrivate::valueAt(Bookmark row, int index) const
{
    requireColumn(index);
    if (!order_.contains(row)) {
        fail(kRowGone);
    }
    return store_.value(order_.slotOf(row), index);
}

void RecordsetPrivate::addNew()
{
    requireWritable();
    requireIdle();
    editMode_ = adEditAdd;
    pending_.clear();
}

void RecordsetPrivate::setValue(int index, const Variant &value)
{
    requireColumn(index);
    requireWritable();
    if (editMode_ == adEditNone) {
        requireCurrent();
        editMode_ = adEditInProgress;
        editRow_ = current_;
    } else if (editMode_ == adEditInProgress && (place_ != Place::Row || current_ != editRow_)) {
        fail(kNotNow);
    }
    pending_[index] = value;
}

void RecordsetPrivate::cancelUpdate() noexcept
{
    editMode_ = adEditNone;
    editRow_ = 0;
    pending_.clear();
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

void RecordsetPrivate::update()
{
    requireOpen();
    if (editMode_ == adEditNone) {
        return;
    }
    requireWritable();
    ColumnStore after(storeKinds(schema_.columns));
    if (editMode_ == adEditInProgress) {
        if (!order_.contains(editRow_)) {
            fail(kNoCurrentRow);
        }
        const std::size_t slot = order_.slotOf(editRow_);
        if (!pending_.empty()) {
            const bool readBack = onDatabase([&] {
                ensureConnected();
                RowWriter writer(ConnectionObjectPrivate::of(*connection_).handle(), schema_,
                                 timeout_);
                return writer.update(store_, slot, pending_, after);
            });
            // The row takes a new slot; its bookmark and place stay.
            if (readBack) {
                store_.appendRow(after, 0);
            } else {
                appendWritten(slot, pending_);
            }
            order_.relocate(editRow_, store_.rowCount() - 1);
        }
    } else {
        const bool readBack = onDatabase([&] {
            ensureConnected();
            RowWriter writer(ConnectionObjectPrivate::of(*connection_).handle(), schema_, timeout_);
            return writer.insert(pending_, after);
        });
        if (readBack) {
            store_.appendRow(after, 0);
        } else {
            appendWritten(std::nullopt, pending_);
        }
        current_ = order_.append(store_.rowCount() - 1);
        place_ = Place::Row;
    }
    cancelUpdate();
}

void RecordsetPrivate::deleteCurrent()
{
    requireWritable();
    requireIdle();
    requireCurrent();
    const std::size_t slot = order_.slotOf(current_);
    onDatabase([&] {
        ensureConnected();
        RowWriter writer(ConnectionObjectPrivate::of(*connection_).handle(), schema_, timeout_);
        writer.remove(store_, slot);
    });
    const std::size_t position = *order_.positionOf(current_);
    order_.remove(current_);
    placeOnPosition(position);
}

void RecordsetPrivate::resync()
{
    requireOpen();
    requireIdle();
    std::optional<Result> result = onDatabase([&] {
        ensureConnected();
        return load();
    });
    if (!result) {
        throw EOleException(QStringLiteral("The statement no longer returns rows"));
    }

    // Find the current row again: by its key, or by all its values when
    // the table has none.
    const Place place = place_;
    std::optional<std::size_t> oldSlot;
    std::size_t oldPosition = 0;
    if (place == Place::Row && order_.contains(current_)) {
        oldSlot = order_.slotOf(current_);
        oldPosition = *order_.positionOf(current_);
    }
    std::optional<std::size_t> found;
    const bool sameColumns = storeKinds(result->schema.columns) == storeKinds(schema_.columns);
    if (oldSlot && sameColumns) {
        std::vector<int> identifying = schema_.keyColumns;
        if (identifying.empty()) {
            for (int c = 0; c < store_.columnCount(); ++c) {
                identifying.push_back(c);
            }
        }
        const ColumnStore &fresh = result->store;
        for (std::size_t r = 0; r < fresh.rowCount() && !found; ++r) {
            bool same = true;
            for (int c : identifying) {
                if (!store_.sameValue(*oldSlot, fresh, r, c)) {
                    same = false;
                    break;
                }
            }
            if (same) {
                found = r;
            }
        }
    }

    adopt(std::move(*result));
    if (place == Place::Bof) {
        place_ = order_.count() == 0 ? Place::Eof : Place::Bof;
        current_ = 0;
    } else if (place == Place::Eof) {
        place_ = Place::Eof;
        current_ = 0;
    } else {
        // The fresh store's slots are its positions, nothing deleted yet.
        placeOnPosition(found ? *found : oldPosition);
    }
}

void RecordsetPrivate::requery()
{
    requireOpen();
    requireIdle();
    std::optional<Result> result = onDatabase([&] {
        ensureConnected();
        return load();
    });
    if (!result) {
        close();
        return;
    }
    adopt(std::move(*result));
    placeOnPosition(0);
}

} // namespace odbc
