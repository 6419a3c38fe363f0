#include "adodataset.h"

#include "connectionobject.h"
#include "odbcruntime.h"
#include "recordset.h"

#include <type_traits>

namespace {

static_assert(std::is_same_v<TBookmark, odbc::Bookmark>, "the record window names rows by recordset bookmark");

// The record window's cursor is the recordset's own current row. The window
// moves it freely, so no write of the dataset assumes where it stands.
class RecordsetCursor final : public TRecordCursor {
public:
    explicit RecordsetCursor(odbc::Recordset &rs) : rs_(rs) {}

    void moveFirst() override { rs_.moveFirst(); }
    void moveLast() override { rs_.moveLast(); }
    void moveNext() override { rs_.moveNext(); }
    void movePrior() override { rs_.movePrevious(); }
    void moveTo(TBookmark row) override { rs_.setBookmark(row); }
    void moveToPosition(int position) override { rs_.setAbsolutePosition(position); }
    bool atBegin() const override { return rs_.bof(); }
    bool atEnd() const override { return rs_.eof(); }
    TBookmark bookmark() const override { return rs_.bookmark(); }
    int position() const override { return rs_.absolutePosition(); }
    int columnCount() const override { return static_cast<int>(rs_.columns().size()); }
    Variant value(TBookmark row, int column) const override { return rs_.valueAt(row, column); }

private:
    odbc::Recordset &rs_;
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
    command_->setActiveConnection(&connection_->ensureOpen());
    auto rs = odbc::Recordset::create();
    rs->open(*command_, odbc::adOpenStatic, odbc::adLockOptimistic, command_->commandType());
    auto cursor = std::make_unique<RecordsetCursor>(*rs);
    setRecordset(std::move(rs), std::move(cursor));
}

void TCustomADODataSet::closeCursor() noexcept
{
    TDataSet::closeCursor();
    command_->setActiveConnection(nullptr);
    if (connection_) {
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
        text += line + QStringLiteral("\r\n");
    }
    command().setCommandText(text);
}

void TADOQuery::readSetting(const QString &name, const SettingValue &value, SettingContext &context)
{
    if (name == QLatin1String("SQL")) {
        setSql(value.toStrings());
    } else if (name == QLatin1String("Parameters")) {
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
