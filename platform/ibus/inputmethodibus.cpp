#include "inputmethodibus.h"

#include "ibusinputmethods.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>

namespace {

const QString kService = QStringLiteral("org.freedesktop.IBus");
const QString kPath = QStringLiteral("/org/freedesktop/IBus");
const QString kInterface = QStringLiteral("org.freedesktop.IBus");
// Every call waits at most this long: a hung daemon must not freeze the
// window for D-Bus's default 25 seconds.
constexpr int kCallTimeoutMs = 1000;

struct EngineDesc {
    QString name;
    QString longName;
};

// An engine description travels as a serialised object: a structure of its
// type name, a dictionary of attachments, then name, long name,
// description, language and further fields that differ between versions.
bool readEngineDesc(const QDBusArgument &arg, EngineDesc &out)
{
    if (arg.currentType() != QDBusArgument::StructureType) {
        return false;
    }
    arg.beginStructure();
    QString typeName;
    arg >> typeName;
    arg.beginMap();
    while (!arg.atEnd()) {
        arg.beginMapEntry();
        QString key;
        QDBusVariant value;
        arg >> key >> value;
        arg.endMapEntry();
    }
    arg.endMap();
    arg >> out.name >> out.longName;
    while (!arg.atEnd()) {
        (void)arg.asVariant();
    }
    arg.endStructure();
    return !out.name.isEmpty();
}

// The value of a property of the IBus object, unwrapped from its variant.
QVariant property(const QDBusConnection &connection, const QString &name)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    msg << kInterface << name;
    const QDBusMessage reply = connection.call(msg, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    // Properties of type "v" (GlobalEngine) arrive as a variant in a variant.
    QVariant value = reply.arguments().constFirst();
    while (value.canConvert<QDBusVariant>()) {
        value = qvariant_cast<QDBusVariant>(value).variant();
    }
    return value;
}

} // namespace

QString IBusInputMethodService::busAddress()
{
    const QString fromEnv = qEnvironmentVariable("IBUS_ADDRESS");
    if (!fromEnv.isEmpty()) {
        return fromEnv;
    }
    const QString ibus = QStandardPaths::findExecutable(QStringLiteral("ibus"));
    if (ibus.isEmpty()) {
        return {};
    }
    QProcess p;
    p.start(ibus, {QStringLiteral("address")});
    if (!p.waitForFinished(kCallTimeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(kCallTimeoutMs);
        return {};
    }
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    // Without a daemon the tool prints "(null)".
    return out.startsWith(QLatin1String("(null)")) ? QString() : out;
}

std::unique_ptr<IBusInputMethodService> IBusInputMethodService::connect(const QString &address, bool eastAsian)
{
    if (address.isEmpty()) {
        return nullptr;
    }
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("tablebrowser-ibus-%1").arg(++counter);
    QDBusConnection connection = QDBusConnection::connectToBus(address, name);
    if (!connection.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return nullptr;
    }
    std::unique_ptr<IBusInputMethodService> service(new IBusInputMethodService(name, eastAsian));
    service->defaultEngine_ = service->globalEngine();
    return service;
}

IBusInputMethodService::IBusInputMethodService(const QString &connectionName, bool eastAsian)
    : connectionName_(connectionName), eastAsian_(eastAsian)
{
}

IBusInputMethodService::~IBusInputMethodService() { QDBusConnection::disconnectFromBus(connectionName_); }

std::vector<InputMethodInfo> IBusInputMethodService::installed()
{
    std::vector<InputMethodInfo> out;
    const QVariant engines = property(QDBusConnection(connectionName_), QStringLiteral("Engines"));
    if (!engines.canConvert<QDBusArgument>()) {
        return out;
    }
    const QDBusArgument arg = engines.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::ArrayType) {
        return out;
    }
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant item;
        arg >> item;
        EngineDesc desc;
        if (readEngineDesc(item.variant().value<QDBusArgument>(), desc)) {
            out.push_back({desc.name, desc.longName});
        }
    }
    arg.endArray();
    return out;
}

QString IBusInputMethodService::globalEngine()
{
    const QVariant engine = property(QDBusConnection(connectionName_), QStringLiteral("GlobalEngine"));
    EngineDesc desc;
    if (engine.canConvert<QDBusArgument>() && readEngineDesc(engine.value<QDBusArgument>(), desc)) {
        return desc.name;
    }
    return {};
}

void IBusInputMethodService::activate(const QString &id)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("SetGlobalEngine"));
    msg << id;
    // A refusal (unknown engine, daemon gone) leaves the layout as it is;
    // switching input methods never reports an error to the user.
    (void)QDBusConnection(connectionName_).call(msg, QDBus::Block, kCallTimeoutMs);
}

void useIBusInputMethods()
{
    InputMethodService::setSystemService([]() -> std::unique_ptr<InputMethodService> {
        return IBusInputMethodService::connect(IBusInputMethodService::busAddress(), true);
    });
}
