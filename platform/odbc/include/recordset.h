#pragma once

#include "variant.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace odbc {

class ConnectionObject;

// Column type codes, the data-access layer's numbering.
enum DataTypeEnum : int {
    adEmpty = 0, adSmallInt = 2, adInteger = 3, adSingle = 4, adDouble = 5, adCurrency = 6, adDate = 7, adBSTR = 8,
    adIDispatch = 9, adError = 10, adBoolean = 11, adVariant = 12, adIUnknown = 13, adDecimal = 14, adTinyInt = 16,
    adUnsignedTinyInt = 17, adUnsignedSmallInt = 18, adUnsignedInt = 19, adBigInt = 20, adUnsignedBigInt = 21,
    adFileTime = 64, adGUID = 72, adBinary = 128, adChar = 129, adWChar = 130, adNumeric = 131, adDBDate = 133,
    adDBTime = 134, adDBTimeStamp = 135, adChapter = 136, adDBFileTime = 137, adPropVariant = 138,
    adVarNumeric = 139, adVarChar = 200, adLongVarChar = 201, adVarWChar = 202, adLongVarWChar = 203,
    adVarBinary = 204, adLongVarBinary = 205,
};

// Column attribute flags.
enum FieldAttributeEnum : int {
    adFldMayDefer = 0x2, adFldUpdatable = 0x4, adFldUnknownUpdatable = 0x8, adFldFixed = 0x10,
    adFldIsNullable = 0x20, adFldMayBeNull = 0x40, adFldLong = 0x80, adFldRowID = 0x100, adFldRowVersion = 0x200,
    adFldKeyColumn = 0x8000,
};

enum CommandTypeEnum : int { adCmdText = 1, adCmdTable = 2 };
enum CursorTypeEnum : int { adOpenStatic = 3 };
enum LockTypeEnum : int { adLockOptimistic = 3 };
enum CursorOptionEnum : int {
    adAddNew = 0x1000400, adApproxPosition = 0x4000, adBookmark = 0x2000, adDelete = 0x1000800,
    adMovePrevious = 0x200, adResync = 0x20000, adUpdate = 0x1008000,
};
enum EditModeEnum : int { adEditNone = 0, adEditInProgress = 1, adEditAdd = 2 };

struct ColumnInfo {
    QString name;
    DataTypeEnum type = adEmpty;
    std::int64_t definedSize = 0; // characters for text, bytes for binary
    int precision = 0;
    int numericScale = 0;
    int attributes = 0;           // FieldAttributeEnum flags
    bool autoIncrement = false;   // the "ISAUTOINCREMENT" property
    // Whether the database holds every value to definedSize (text) or to
    // precision and numericScale (decimals). SQLite keeps text of any
    // length in a VARCHAR(5), and PostgreSQL's NUMERIC without a precision
    // any number of places, whatever size and scale the driver reports.
    bool sizeEnforced = true;

    bool operator==(const ColumnInfo &) const = default;
};

// A row's identity in an open recordset. Stays valid across inserts and
// deletes of other rows for as long as the recordset is open.
using Bookmark = std::uint32_t;

// The statement a recordset runs: command type and text on a connection.
class Command {
public:
    void setActiveConnection(ConnectionObject *connection) { connection_ = connection; }
    ConnectionObject *activeConnection() const noexcept { return connection_; }
    void setCommandType(CommandTypeEnum type) { type_ = type; }
    CommandTypeEnum commandType() const noexcept { return type_; }
    void setCommandText(const QString &text) { text_ = text; }
    const QString &commandText() const noexcept { return text_; }
    int commandTimeout() const noexcept { return timeout_; }
    void setCommandTimeout(int seconds) { timeout_ = seconds; }

private:
    ConnectionObject *connection_ = nullptr;
    CommandTypeEnum type_ = adCmdText;
    QString text_;
    int timeout_ = 30;
};

class RecordsetPrivate;

// A static, client-side result: the whole result of the statement held in
// memory column-wise, and single-row writes that reach the database at once.
//
// Rows are named by bookmark: the writes and the refresh take the row they
// concern and carry their values, so a caller that keeps its own current
// row and edit (the dataset) never moves the recordset to write. The
// current-row cursor and the pending change of addNew/setValue/update are a
// thin layer over those calls, for callers that walk the rows one by one.
//
// Every failure of the database is thrown as EOleException carrying the
// driver's description; SQLSTATE class 08 marks the connection dead (the
// connection object's onDisconnect fires). Every fetch, write and remove
// that finds its connection dead connects again first, and one that loses
// the link on the way runs once more on a new one (a write only when the
// link went before COMMIT; after a lost COMMIT the row is looked up).
class Recordset {
public:
    // Throws Exception(kErrorCreatingObject) when the runtime is missing.
    static std::unique_ptr<Recordset> create();
    ~Recordset();
    Recordset(const Recordset &) = delete;
    Recordset &operator=(const Recordset &) = delete;

    // Runs the command and fetches every row (results without columns are
    // skipped). Afterwards isOpen() is false when no result had rows.
    // adCmdTable selects every column of the named table (quoted as an
    // identifier). The statement handle is freed before open returns.
    void open(Command &command, CursorTypeEnum cursorType, LockTypeEnum lockType, int options);
    bool isOpen() const;
    void close() noexcept;
    bool supports(CursorOptionEnum option) const;
    // Whether the rows take no changes only because the server said, when
    // they were read, that it takes none (a standby, a server set
    // read-only). False where the settings or the result itself allow no
    // changes anyway.
    bool serverReadOnly() const;
    // What the user is told when the server takes no changes.
    static QString readOnlyMessage();

    const std::vector<ColumnInfo> &columns() const;

    // Column values by column index.
    using Changes = std::map<int, Variant>;

    // Rows by bookmark, without the cursor. Each throws when `row` is gone.
    int positionOf(Bookmark row) const;             // 1-based
    std::optional<Bookmark> rowAfter(Bookmark row) const;  // none after the last row
    std::optional<Bookmark> rowBefore(Bookmark row) const; // none before the first row

    // Writes by bookmark, each to the database at once (INSERT, UPDATE or
    // DELETE with bound parameters); none moves the cursor, except off a
    // row removed. A failed write leaves the rows held as they were.
    // update writes `changes` to `row` and takes the row as written back
    // (its bookmark and place stay); no changes: nothing is written.
    // Returns the written row's bookmark.
    Bookmark update(Bookmark row, const Changes &changes);
    // Inserts a row of `values` (NULL or the default where none is given),
    // placed at the end of the result, read back from the database;
    // returns its bookmark.
    Bookmark insert(const Changes &values);
    // Deletes `row`; a cursor on it goes to the row after it (after the
    // last row, the new last one; none left: BOF and EOF).
    void remove(Bookmark row);
    // Re-reads every row from the database (see resync()), keeping `keep`
    // by its key; returns the row found for it, or the row now at its
    // position (or the last row); none when no row is left or none was
    // given. The cursor stands on that row, else at EOF.
    std::optional<Bookmark> resync(std::optional<Bookmark> keep);

    // Cursor. An empty recordset is at BOF and EOF at once.
    bool bof() const;
    bool eof() const;
    void moveFirst();
    void moveLast();
    void moveNext();     // past the last row: EOF
    void movePrevious(); // before the first row: BOF
    int recordCount() const;
    int absolutePosition() const;       // 1-based; -1 at BOF/EOF/empty
    void setAbsolutePosition(int position);
    Bookmark bookmark() const;          // of the current row
    // The row at 1-based `position`, without moving; throws outside the rows.
    Bookmark bookmarkAt(int position) const;
    void setBookmark(Bookmark bookmark); // throws when the row is gone

    // The current row's value of column `index`: while a change is pending,
    // the value set (during addNew, the new row's: NULL where none was set).
    // Timestamps come as QDateTime in UTC: the database's wall-clock fields
    // unchanged, with no zone to shift them; writes take date() and time()
    // as they are.
    Variant value(int index) const;
    // A value of any row by its bookmark, as stored, without moving.
    Variant valueAt(Bookmark row, int index) const;

    // Writing. addNew starts a new row (placed at the end of the result),
    // setValue changes a column of the current or new row, update writes it
    // to the database at once (INSERT or UPDATE with bound parameters), and
    // cancelUpdate drops a pending change. After a successful insert the
    // new row is read back from the database and becomes current.
    // The cursor stays where it was until update() appends the row.
    void addNew();
    void setValue(int index, const Variant &value);
    EditModeEnum editMode() const;
    void update();
    void cancelUpdate() noexcept;
    // The caller gives up the change it posted (the user cancelled it): as
    // cancelUpdate, and an insert or update of it whose COMMIT lost its
    // answer, still unresolved, is forgotten, so that a later change is
    // not taken for it. Until then, posting the row again looks that
    // write up first.
    void abandonChange() noexcept;
    // Deletes the current row from the database at once. The row after it
    // becomes current; after the last row, the new last one; none left:
    // BOF and EOF.
    void deleteCurrent();

    // Re-reads every row from the database; the current row stays current
    // when it can be found again by its key (without a key, by all its
    // values). When it is gone, the row now at its position (or the last
    // row) becomes current; at BOF or EOF the cursor stays there. Every
    // row gets a new bookmark, never one used before, so an old bookmark
    // fails rather than naming another row: re-read bookmark() afterwards.
    void resync();
    // Runs the statement again; the first row becomes current.
    void requery();

private:
    Recordset();
    std::unique_ptr<RecordsetPrivate> d_;
};

} // namespace odbc
