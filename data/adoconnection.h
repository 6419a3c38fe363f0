#pragma once

#include "component.h"

#include <QString>

#include <memory>
#include <vector>

namespace odbc {
class ConnectionObject;
}

struct ConnectionSetting;

// What the connection needs of a dataset that uses it.
class TADOConnectionClient {
public:
    virtual ~TADOConnectionClient() = default;
    // Open in any state but inactive: keeps the connection from closing.
    virtual bool isClientOpen() const = 0;
    // The connection is about to close: drop every link to its object.
    virtual void connectionClosing() {}
};

enum TConnectMode { cmUnknown = 0, cmRead = 1, cmWrite = 2, cmReadWrite = 3 };

// The program's one database connection. It opens at the loaded step,
// lends its connection object to the datasets, and, with KeepConnection
// off, closes as soon as the last open dataset closes.
//
// A link that is lost is no event here: nothing in data/ closes or
// reopens. Every fetch, write and remove of a dataset's recordset
// (platform/recordsetprivate) finds the link dead, connects again with this
// connection's string and runs once more: a read always, a write when the
// link went before its COMMIT; after a lost COMMIT the row is looked up on
// the new link (platform/writeoutcome) instead. The rows, the position and
// a pending change stay in memory throughout, the dataset stays open, and
// connected() reads false from the loss until that reconnect.
class TADOConnection : public TComponent {
public:
    // Creates the data-access layer's connection object; throws when the
    // data-access runtime is missing.
    explicit TADOConnection(TComponent *owner);
    ~TADOConnection() override;
    const char *className() const noexcept override { return "TADOConnection"; }

    void readSetting(const QString &name, const SettingValue &value, SettingContext &context) override;
    // Connects when Connected was stored True; a failure goes to the error
    // box and loading goes on.
    void loaded() override;

    bool connected() const;
    // Open/close. Opening throws EOleException (or Exception for a bad
    // setting) and leaves the connection closed.
    void setConnected(bool value);
    void open() { setConnected(true); }
    void close() { setConnected(false); }

    QString connectionString() const;
    void setConnectionString(const QString &value);
    // The program's connection setting, handed in by the window that creates
    // this connection before it opens. It takes the place of the stored
    // connection string; a setting that could not be read makes every
    // connect fail with its message. Without one, the stored string is used.
    void setConnectionSetting(const ConnectionSetting &setting);
    bool keepConnection() const noexcept { return keepConnection_; }
    void setKeepConnection(bool value);
    bool loginPrompt() const noexcept { return loginPrompt_; }
    TConnectMode mode() const;
    void setMode(TConnectMode mode);
    int connectionTimeout() const;
    int commandTimeout() const;

    // The message of a failed connect: the driver's description (or ours,
    // for a data source that is not defined), where the setting came from
    // (`settingSource` as in ConnectionSetting; empty: not said) and, for a
    // data source, how to check it outside the program.
    static QString connectFailureText(const QString &description, const QString &sqlState,
                                      const QString &dataSource, const QString &settingSource);

    // For datasets: open if closed, then the object to run statements on.
    odbc::ConnectionObject &ensureOpen();
    // Applied whenever a dataset stops using the connection.
    void releaseCheck();
    void registerClient(TADOConnectionClient *client);
    void deregisterClient(TADOConnectionClient *client);

private:
    void doConnect();
    void doDisconnect();

    std::unique_ptr<odbc::ConnectionObject> object_;
    std::vector<TADOConnectionClient *> clients_;
    QString settingError_;
    QString settingSource_;
    bool settingHanded_ = false;
    bool streamedConnected_ = false;
    bool keepConnection_ = true;
    bool loginPrompt_ = true;
};
