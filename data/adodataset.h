#pragma once

#include "adoconnection.h"
#include "dataset.h"

#include <QStringList>

#include <memory>

namespace odbc {
class Command;
}

enum TCursorType { ctStatic };

// A dataset on the data-access layer's recordset over one connection:
// static client-side cursor, optimistic locking.
class TCustomADODataSet : public TDataSet, public TADOConnectionClient {
public:
    // Creates the command object; throws when the data-access runtime is
    // missing.
    explicit TCustomADODataSet(TComponent *owner);
    ~TCustomADODataSet() override;

    TADOConnection *connection() const noexcept { return connection_; }
    void setConnection(TADOConnection *connection);

    void readSetting(const QString &name, const SettingValue &value, SettingContext &context) override;

    // TADOConnectionClient
    bool isClientOpen() const override { return active(); }
    void connectionClosing() override;

protected:
    void openCursor() override;
    void closeCursor() noexcept override;
    void notification(TComponent *component) override;
    odbc::Command &command() const { return *command_; }

private:
    std::unique_ptr<odbc::Command> command_;
    TADOConnection *connection_ = nullptr;
};

// Runs its SQL text (each line followed by CR LF) as a command of type text.
class TADOQuery : public TCustomADODataSet {
public:
    explicit TADOQuery(TComponent *owner);
    const char *className() const noexcept override { return "TADOQuery"; }
    void setSql(const QStringList &lines);
    void readSetting(const QString &name, const SettingValue &value, SettingContext &context) override;
};

// Opens a whole table by its name as a command of type table.
class TADOTable : public TCustomADODataSet {
public:
    explicit TADOTable(TComponent *owner);
    const char *className() const noexcept override { return "TADOTable"; }
    void setTableName(const QString &name);
    void readSetting(const QString &name, const SettingValue &value, SettingContext &context) override;
};
