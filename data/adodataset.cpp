/*
 * Feeds a dataset's rows from an ODBC recordset and ties the dataset to a shared TADOConnection.
 * The query and table classes put their text into one command; openCursor() runs it on the
 * connection's object and hands the base class the recordset together with a cursor that walks it
 * by bookmark. Closing goes the other way: the base drops its cursor, the command lets go of the
 * connection, and the connection may then close itself. Changing the connection, the SQL or the
 * table name closes the dataset first, so open rows always belong to the current command.
 */
#include "adodataset.h"

#include "connectionobject.h"
#include "odbcruntime.h"
#include "recordset.h"

#include <type_traits>

namespace {

static_assert(std::is_same_v<TBookmark, odbc::Bookmark>, "the record window names rows by recordset bookmark");

// The record window's cursor: a place of its own among the recordset's
// rows, read by bookmark, so the recordset's own cursor is nobody's current
// row here. Its moves fail as the recordset's do.
class RecordsetCursor final : public TRecordCursor {
public:
    // Keeps only a reference, so the recordset must outlive this cursor.
    explicit RecordsetCursor(odbc::Recordset &rs) : rs_(rs) {}

    // With no rows the position passed is ignored, since place() looks up a bookmark only for
    // Place::Row.
    void moveFirst() override { place(rs_.recordCount() == 0 ? Place::Begin : Place::Row, 1); }
    void moveLast() override { place(rs_.recordCount() == 0 ? Place::End : Place::Row, rs_.recordCount()); }
    void moveNext() override
    {
        requireNotAt(atEnd());
        // The check above also rejects an empty recordset, so bookmarkAt(1) is asked for only when
        // a first row exists. With 3 rows, moves from Begin go to rows 1, 2 and 3, then to End;
        // one more throws.
        step(place_ == Place::Begin ? std::optional(rs_.bookmarkAt(1)) : rs_.rowAfter(row_), Place::End);
    }
    void movePrior() override
    {
        requireNotAt(atBegin());
        step(place_ == Place::End ? std::optional(rs_.bookmarkAt(rs_.recordCount())) : rs_.rowBefore(row_),
             Place::Begin);
    }
    void moveTo(TBookmark row) override
    {
        rs_.positionOf(row); // throws when the row is gone
        step(row, Place::End);
    }
    void moveToPosition(int position) override { step(rs_.bookmarkAt(position), Place::End); }
    // An empty recordset is at both ends at once, whatever place_ says, so a move either way
    // throws.
    bool atBegin() const override { return place_ == Place::Begin || rs_.recordCount() == 0; }
    bool atEnd() const override { return place_ == Place::End || rs_.recordCount() == 0; }
    TBookmark bookmark() const override
    {
        requireNotAt(place_ != Place::Row);
        rs_.positionOf(row_); // throws when the row is gone
        return row_;
    }
    int position() const override { return place_ == Place::Row ? rs_.positionOf(row_) : -1; }
    int columnCount() const override { return static_cast<int>(rs_.columns().size()); }
    Variant value(TBookmark row, int column) const override { return rs_.valueAt(row, column); }

private:
    enum class Place { Begin, Row, End };

    void place(Place place, int position)
    {
        step(place == Place::Row ? std::optional(rs_.bookmarkAt(position)) : std::nullopt, place);
    }
    // On `row`; with none, at `otherwise`.
    void step(std::optional<TBookmark> row, Place otherwise)
    {
        // row_ means something only while place_ is Place::Row; at either edge it is just 0, so
        // readers test place_ first.
        place_ = row ? Place::Row : otherwise;
        row_ = row.value_or(0);
    }
    static void requireNotAt(bool atEdge)
    {
        if (atEdge) {
            throw EOleException(QStringLiteral("Either BOF or EOF is True, or the current record has been "
                                               "deleted. Requested operation requires a current record"));
        }
    }

    odbc::Recordset &rs_;
    Place place_ = Place::Begin;
    TBookmark row_ = 0;
};

} // namespace

TCustomADODataSet::TCustomADODataSet(TComponent *owner) : TDataSet(owner)
{
    if (!odbc::Runtime::isInitialized()) {
        throw Exception(QString::fromLatin1(odbc::kErrorCreatingObject));
    }
    command_ = std::make_unique<odbc::Command>();
}

TCustomADODataSet::~TCustomADODataSet()
{
    try {
        close();
    } catch (...) {
    }
    setConnection(nullptr);
}

void TCustomADODataSet::readSetting(const QString &name, const SettingValue &value, SettingContext &context)
{
    if (name == QLatin1String("Connection")) {
        readReference<TADOConnection>(context, value, "a connection",
                                      [this](TADOConnection *conn) { setConnection(conn); });
    } else if (name == QLatin1String("CursorType")) {
        // The value is checked but not stored: openCursor() always asks for a static cursor.
        if (value.toIdentifier() != QLatin1String("ctStatic")) {
            throw EReadError(QStringLiteral("Layout line %1: only ctStatic cursors are supported").arg(value.line));
        }
    } else {
        TDataSet::readSetting(name, value, context);
    }
}

void TCustomADODataSet::setConnection(TADOConnection *connection)
{
    if (connection == connection_) {
        return;
    }
    if (connection_) {
        // Closing comes before connection_ changes, because closeCursor() still needs the old
        // connection for its releaseCheck().
        close();
        connection_->deregisterClient(this);
        removeFreeNotification(connection_);
    }
    connection_ = connection;
    if (connection_) {
        connection_->registerClient(this);
        freeNotification(connection_);
    }
}

void TCustomADODataSet::notification(TComponent *component)
{
    if (component == connection_) {
        close();
        connection_ = nullptr;
    }
    TDataSet::notification(component);
}

void TCustomADODataSet::openCursor()
{
    if (!connection_) {
        throw EDatabaseError(QStringLiteral("Missing Connection or ConnectionString"));
    }
    // Connects first if the connection is closed, so opening a dataset can fail with a connect
    // error; no recordset has been set by then.
    command_->setActiveConnection(&connection_->ensureOpen());
    auto rs = odbc::Recordset::create();
    rs->open(*command_, odbc::adOpenStatic, odbc::adLockOptimistic, command_->commandType());
    // Built before rs is moved from. The move passes on ownership, not the recordset itself, so
    // the cursor's reference stays good.
    auto cursor = std::make_unique<RecordsetCursor>(*rs);
    setRecordset(std::move(rs), std::move(cursor));
}

void TCustomADODataSet::closeCursor() noexcept
{
    TDataSet::closeCursor();
    // Done before releaseCheck(), which with KeepConnection off may close the connection and call
    // back into connectionClosing(); clearing the link twice does no harm.
    command_->setActiveConnection(nullptr);
    if (connection_) {
        // This function is noexcept, so an exception that got out would end the program.
        try {
            connection_->releaseCheck();
        } catch (...) {
            // Closing the connection never fails the dataset's close.
        }
    }
}

void TCustomADODataSet::connectionClosing()
{
    // The command lets go of the connection object; the dataset itself is
    // closed before its connection in this program.
    command_->setActiveConnection(nullptr);
}

// ------------------------------------------------------------------ TADOQuery

TADOQuery::TADOQuery(TComponent *owner) : TCustomADODataSet(owner) { command().setCommandType(odbc::adCmdText); }

void TADOQuery::setSql(const QStringList &lines)
{
    close();
    QString text;
    for (const QString &line : lines) {
        // Every line gets a line break, the last included: "SELECT *" and "FROM test1" become
        // "SELECT *\r\nFROM test1\r\n".
        text += line + QStringLiteral("\r\n");
    }
    command().setCommandText(text);
}

void TADOQuery::readSetting(const QString &name, const SettingValue &value, SettingContext &context)
{
    if (name == QLatin1String("SQL")) {
        setSql(value.toStrings());
    } else if (name == QLatin1String("Parameters")) {
        // An empty list is accepted, so a layout that merely mentions the property still loads.
        if (!value.toStrings().isEmpty()) {
            throw EReadError(QStringLiteral("Layout line %1: query parameters are not supported").arg(value.line));
        }
    } else {
        TCustomADODataSet::readSetting(name, value, context);
    }
}

// ------------------------------------------------------------------ TADOTable

TADOTable::TADOTable(TComponent *owner) : TCustomADODataSet(owner) { command().setCommandType(odbc::adCmdTable); }

void TADOTable::setTableName(const QString &name)
{
    close();
    // The text is a bare table name, not SQL; the adCmdTable type set in the constructor tells the
    // command so.
    command().setCommandText(name);
}

void TADOTable::readSetting(const QString &name, const SettingValue &value, SettingContext &context)
{
    if (name == QLatin1String("TableName")) {
        setTableName(value.toString());
    } else {
        TCustomADODataSet::readSetting(name, value, context);
    }
}
