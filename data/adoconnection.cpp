#include "adoconnection.h"

#include "busyscope.h"
#include "connectionobject.h"
#include "connectionsetting.h"

#include <algorithm>

TADOConnection::TADOConnection(TComponent *owner) : TComponent(owner), object_(odbc::ConnectionObject::create())
{
    object_->onDisconnect = [this] { onConnectionCut(); };
    // With no login handler and the prompt off, the announcement before a
    // connect changes nothing: no dialog, no change to the call.
    object_->onWillConnect = [] {};
    object_->setCursorLocation(odbc::adUseClient);
}

TADOConnection::~TADOConnection()
{
    try {
        close();
    } catch (...) {
        // Closing never fails the destruction.
    }
    for (TADOConnectionClient *c : std::vector<TADOConnectionClient *>(clients_)) {
        c->connectionClosing();
    }
    clients_.clear();
}

void TADOConnection::readSetting(const QString &name, const SettingValue &value, SettingContext &context)
{
    if (name == QLatin1String("Connected")) {
        // No connection is made while the window is still being read.
        streamedConnected_ = value.toBool();
    } else if (name == QLatin1String("ConnectionString")) {
        const QString stored = value.toString();
        // The program's setting, once handed in, takes the place of the stored string.
        if (!settingHanded_) {
            setConnectionString(stored);
        }
    } else if (name == QLatin1String("KeepConnection")) {
        setKeepConnection(value.toBool());
    } else if (name == QLatin1String("LoginPrompt")) {
        loginPrompt_ = value.toBool();
    } else if (name == QLatin1String("Mode")) {
        const QString mode = value.toIdentifier();
        if (mode == QLatin1String("cmReadWrite")) {
            setMode(cmReadWrite);
        } else if (mode == QLatin1String("cmRead")) {
            setMode(cmRead);
        } else if (mode == QLatin1String("cmWrite")) {
            setMode(cmWrite);
        } else if (mode == QLatin1String("cmUnknown")) {
            setMode(cmUnknown);
        } else {
            throw EReadError(QStringLiteral("Layout line %1: unknown connect mode %2").arg(value.line).arg(mode));
        }
    } else {
        TComponent::readSetting(name, value, context);
    }
}

void TADOConnection::loaded()
{
    TComponent::loaded();
    if (streamedConnected_) {
        try {
            setConnected(true);
        } catch (...) {
            handleException(std::current_exception(), this);
        }
    }
}

bool TADOConnection::connected() const { return object_->isOpen(); }

void TADOConnection::setConnected(bool value)
{
    if (isLoading()) {
        streamedConnected_ = value;
        return;
    }
    if (value == connected()) {
        return;
    }
    if (value) {
        doConnect();
    } else {
        doDisconnect();
    }
}

void TADOConnection::doConnect()
{
    const BusyScope busy;
    if (!settingError_.isEmpty()) {
        throw Exception(settingError_);
    }
    // User name and password come only from the connection string.
    object_->open(object_->connectionString(), QString(), QString(), odbc::adConnectUnspecified);
    for (TADOConnectionClient *c : std::vector<TADOConnectionClient *>(clients_)) {
        c->connectionOpened();
    }
}

void TADOConnection::doDisconnect()
{
    for (TADOConnectionClient *c : std::vector<TADOConnectionClient *>(clients_)) {
        c->connectionClosing();
    }
    // No transactions are ever begun, so there is nothing to roll back.
    object_->close();
}

void TADOConnection::onConnectionCut()
{
    for (TADOConnectionClient *c : std::vector<TADOConnectionClient *>(clients_)) {
        c->connectionCut();
    }
}

QString TADOConnection::connectionString() const { return object_->connectionString(); }

void TADOConnection::setConnectionString(const QString &value)
{
    if (value != object_->connectionString()) {
        object_->setConnectionString(value);
    }
}

void TADOConnection::setConnectionSetting(const ConnectionSetting &setting)
{
    settingHanded_ = true;
    settingError_ = setting.error;
    if (setting.isValid()) {
        setConnectionString(setting.value);
    }
}

void TADOConnection::setKeepConnection(bool value)
{
    if (keepConnection_ != value) {
        keepConnection_ = value;
        releaseCheck();
    }
}

TConnectMode TADOConnection::mode() const { return static_cast<TConnectMode>(object_->mode()); }

void TADOConnection::setMode(TConnectMode mode)
{
    if (object_->mode() != mode) {
        object_->setMode(mode);
    }
}

int TADOConnection::connectionTimeout() const { return object_->connectionTimeout(); }
int TADOConnection::commandTimeout() const { return object_->commandTimeout(); }

odbc::ConnectionObject &TADOConnection::ensureOpen()
{
    if (!connected()) {
        doConnect();
    }
    return *object_;
}

void TADOConnection::releaseCheck()
{
    if (keepConnection_ || !connected() || transactionLevel() > 0 || isLoading()) {
        return;
    }
    const bool inUse = std::any_of(clients_.begin(), clients_.end(), [](const TADOConnectionClient *c) {
        return c->isClientOpen();
    });
    if (!inUse) {
        close();
    }
}

void TADOConnection::registerClient(TADOConnectionClient *client)
{
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) {
        clients_.push_back(client);
    }
}

void TADOConnection::deregisterClient(TADOConnectionClient *client)
{
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}
