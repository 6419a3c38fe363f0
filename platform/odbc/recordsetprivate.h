#pragma once

#ifndef TB_ODBC_INTERNAL
#error "recordsetprivate.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include "columnstore.h"
#include "recordset.h"
#include "recordsetorder.h"
#include "recordsetschema.h"
#include "rowwriter.h"

#include <QElapsedTimer>

#include <map>
#include <set>
#include <optional>

namespace odbc {

class ConnectionObjectPrivate;
class OpenProgress;

// The state behind a Recordset and the steps its operations share: reading
// a result from the database, taking it over, checking that an operation
// may run, and running database work so that a lost link is noticed.
// Recordset's own members are the operations; nothing here repeats them.
class RecordsetPrivate {
public:
    // A statement's result as read from the database, not yet shown.
    struct Result {
        RecordsetSchema schema;
        ColumnStore store;
    };
    enum class Place { Bof, Row, Eof };
    using Changes = Recordset::Changes;

    RecordsetPrivate() = default;
    RecordsetPrivate(const RecordsetPrivate &) = delete;
    RecordsetPrivate &operator=(const RecordsetPrivate &) = delete;
    ~RecordsetPrivate();

    [[noreturn]] static void fail(const char *message);

    // Connects again where the link was found dead, then reads the
    // command's result; none when the statement yields no rows. A link
    // found lost is connected again and the statement run once more.
    std::optional<Result> fetch();
    // The writes by bookmark, their checks done. Each leaves in `changes`
    // what it wrote: the values the row held already drop out after an
    // earlier write of it is found to have landed. updateRow and insertRow
    // return the written row; removeRow takes a cursor on the row off it.
    Bookmark updateRow(Bookmark row, Changes &changes);
    Bookmark insertRow(Changes &values);
    void removeRow(Bookmark row);

    // Aborts with the broken rule in Debug builds; does nothing otherwise.
    void checkInvariants() const;

    static QString readOnlyMessage();
    static QString unknownOutcomeMessage();
    static QString unknowableOutcomeMessage();
    void adopt(Result &&result);
    // Drops the rows held.
    void forgetRows() noexcept;
    // The row of `fresh` that `row` is, by its key (without one, by all
    // its values); none when it is gone or the columns changed.
    std::optional<std::size_t> findIn(const Result &fresh, Bookmark row) const;
    void placeOnPosition(std::size_t position);
    void requireOpen() const;
    void requireColumn(int index) const;
    void requireCurrent() const;
    void requireIdle() const;
    void requireWritable() const;
    // Appends the row `base` (or an empty one) with `changes` applied, as
    // the values written when the row cannot be read back.
    void appendWritten(std::optional<std::size_t> base, const Changes &changes);
    void clearEdit() noexcept;

    ConnectionObject *connection_ = nullptr;
    CommandTypeEnum commandType_ = adCmdText;
    QString commandText_;
    int timeout_ = 30;

    bool open_ = false;
    RecordsetSchema schema_;
    ColumnStore store_;
    RecordsetOrder order_;
    Place place_ = Place::Bof;
    Bookmark current_ = 0;

    // Slots of rows written but not found again as stored (RowWriter): no
    // write may go to them until the rows are read again.
    std::set<std::size_t> unidentified_;
    // Throws RowWriter::unidentifiedMessage() for such a row.
    void requireIdentified(std::size_t slot) const;

    // The cursor layer's change, set by setValue and written by update():
    // the row it is for (none while adding) and the values set.
    EditModeEnum editMode_ = adEditNone;
    Bookmark editRow_ = 0;
    Changes pending_;

    // A row write whose COMMIT lost its answer and whose outcome could not
    // be found out then. Posting the same row again asks first, so a row
    // is never written twice and the user's own change is not taken for
    // another user's. Kept while the caller drops the pending change after
    // the failure (it posts it again from its own copy); forgotten when the
    // user gives the change up (abandonChange), when the outcome is found
    // out, or when the rows are read again.
    enum class WriteOp { Insert, Update, Delete };
    struct Unresolved {
        WriteOp op = WriteOp::Insert;
        Bookmark row = 0;      // the row updated or deleted
        ColumnStore readBack;  // the row as the write read it back
        // An insert found landed whose follow-up update (the values changed
        // since) lost its COMMIT too: the row as that update read it back.
        ColumnStore alsoReadBack;
    };
    std::optional<Unresolved> unresolved_;
    // Before a write of `op` to `row` in `slot` (none: a new row, row 0):
    // what became of an unresolved earlier write of the same row. True when
    // it landed; for an insert or update `found` then holds the row as
    // stored. False when there was none or it did not land (the write is to
    // be made). Throws unknownOutcomeMessage() when it still cannot be
    // found out.
    bool earlierWriteLanded(WriteOp op, Bookmark row, std::optional<std::size_t> slot, ColumnStore &found);
    // Drops from `changes` the values that the row in `slot` already
    // holds; true when nothing is left to write.
    bool dropWrittenValues(std::size_t slot, Changes &changes) const;

    // This recordset's writes since its rows were read (RowWriter).
    RowWriter::OwnWrites ownWrites_;

private:
    // Writes `changes` to `row` in `slot`, or inserts them as a new row
    // when there is no slot; true when `after` holds the row read back.
    // See writeRow for what happens when the link or the write fails.
    bool write(std::optional<std::size_t> slot, Bookmark row, const Changes &changes, ColumnStore &after);
    // Writes `changes` to `row` in `slot` and takes the row as written
    // into the result: it takes a new slot; its bookmark and place stay.
    void writeEdit(Bookmark row, std::size_t slot, const Changes &changes);
    // An insert found landed after all: the row as stored (`landed`) is
    // shown, and only the values changed since are written to it.
    Bookmark insertLanded(const ColumnStore &landed, Changes &values);
    // Runs a row write (`attempt` gets the store for the row read back and
    // returns whether it holds it), as one transaction:
    // - a link lost before COMMIT: nothing was written; the write runs once
    //   more on a new link;
    // - a link lost during COMMIT: the outcome is found out on a new link
    //   and adopted; when it cannot be, the user is told so, and the next
    //   post of the same change asks again first;
    // - a conflict with another transaction: run once more (the writer
    //   reads the row again under lock), then reported as another user's
    //   change;
    // - a read-only server: a plain message.
    template <typename Attempt>
    bool writeRow(WriteOp op, Bookmark row, std::optional<std::size_t> slot, Attempt &&attempt, ColumnStore &after);
    // writeRow's answer to a link lost during COMMIT: true when the write
    // landed (`after` holds the row as stored), false when it did not (it
    // is run once more); throws when that cannot be found out.
    bool landedDespiteLostCommit(WriteOp op, Bookmark row, std::optional<std::size_t> slot,
                                 const EOleException &error, ColumnStore &readBack, ColumnStore &after);
    // Whether a write that failed with `error` after `attempt` runs again.
    bool worthRetrying(const EOleException &error, const QElapsedTimer &attempt) const;
    // Throws `error` of a write as the user is told it.
    [[noreturn]] static void throwWriteFailure(const EOleException &error);
    // Runs `write` (writeRow), noting in ownWrites_ what it may have changed.
    template <typename Write>
    auto noted(Write &&write);
    // On a new link when needed: what became of a write of `op`.
    int findOutcome(WriteOp op, std::optional<std::size_t> slot, const ColumnStore &readBack, ColumnStore &found);
    // Opens the connection again where it was found dead (setting
    // `reconnecting` meanwhile) and bounds the statements that follow.
    void ensureConnected(bool &reconnecting);
    // Whether an attempt that lost its link had waited the whole time-out
    // first: the link went silent rather than died.
    bool stalled(const QElapsedTimer &attempt) const;
    ConnectionObjectPrivate &connection() const;
    std::optional<Result> load(OpenProgress &progress);
    // The schema of the result `statement` stands on, its writability as
    // the settings (`readWrite`) and the server allow.
    RecordsetSchema describeResult(SQLHSTMT statement, bool readWrite, bool serverReadOnly,
                                   OpenProgress &progress) const;
};

// The messages the recordset fails with.
namespace recordsetmessage {
inline constexpr const char *kClosed = "Operation is not allowed when the object is closed";
inline constexpr const char *kNoCurrentRow = "Either BOF or EOF is True, or the current record has been deleted. "
                                             "Requested operation requires a current record";
inline constexpr const char *kOutOfRange =
    "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another";
inline constexpr const char *kNoSuchColumn =
    "Item cannot be found in the collection corresponding to the requested name or ordinal";
inline constexpr const char *kReadOnly = "Current Recordset does not support updating. This may be a limitation of "
                                         "the provider, or of the selected locktype";
inline constexpr const char *kNotNow = "Operation is not allowed in this context";
inline constexpr const char *kRowGone = "The bookmark names no row of this recordset";
inline constexpr const char *kNoConnection =
    "The connection cannot be used to perform this operation. It is either closed or invalid in this context";
} // namespace recordsetmessage

} // namespace odbc
