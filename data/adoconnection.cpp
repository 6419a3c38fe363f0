#include "adoconnection.h"

#include "busyscope.h"
#include "connectionobject.h"
#include "connectionsetting.h"
#include "foreigntext.h"
#include "odbcruntime.h"
#include "unbrokentext.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

TADOConnection::TADOConnection(TComponent *owner) : TComponent(owner), object_(odbc::ConnectionObject::create())
{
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
    try {
        object_->open(object_->connectionString(), QString(), QString(), odbc::adConnectUnspecified);
    } catch (const EOleException &e) {
        throw EOleException(connectFailureText(e.message(), e.sqlState(), object_->dataSourceName(), settingSource_),
                            e.sqlState(), e.nativeError(), e.kind());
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
    settingSource_ = setting.source;
    if (setting.isValid()) {
        setConnectionString(setting.value);
    }
}

namespace {

// One line of the message as a sentence: a period unless it ends in one
// already or in a closing quotation mark or bracket.
QString sentence(const QString &text)
{
    if (!text.isEmpty() && text.back().unicode() > u'.' && text.back() != u')') {
        return text + QLatin1Char('.');
    }
    return text;
}

// The same file under two names (ODBCINI naming the system file, a link):
// the message names the place once.
bool sameFile(const QString &a, const QString &b)
{
    const auto canonical = [](const QString &path) {
        const QFileInfo info(path);
        const QString real = info.canonicalFilePath();
        return real.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : real;
    };
    return a == b || canonical(a) == canonical(b);
}

// The driver's description as lines of the message. libpq, which reports
// every host of a host list it tried, puts each host's failure on a line of
// its own and a hint under it on a line that starts with a tab; the hint
// joins its host's line, so there is one line per host and no tab.
QStringList descriptionLines(const QString &description)
{
    // A driver's message comes with its line breaks and tabs shown as marks
    // (foreigntext::visible); here, where it cannot quote a stored value,
    // they lay the lines out.
    QString text = description;
    text.replace(QChar(char16_t(0x240a)), QLatin1Char('\n'))
        .replace(QChar(char16_t(0x2409)), QLatin1Char('\t'))
        .remove(QChar(char16_t(0x240d)));
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        const bool continued = !line.isEmpty() && line.front().isSpace();
        line.replace(QLatin1Char('\t'), QLatin1Char(' '));
        line = line.trimmed();
        if (line.isEmpty()) {
            continue;
        }
        if (continued && !lines.isEmpty()) {
            lines.back() = sentence(lines.back()) + QLatin1Char(' ') + line;
        } else {
            lines << line;
        }
    }
    return lines;
}

// "<lead>: <description>", a sentence; a description of several lines
// starts on the next line, each of its lines a line of the message.
QString withDescription(const QString &lead, const QString &description)
{
    const QStringList lines = descriptionLines(description);
    if (lines.size() <= 1) {
        return sentence(lead + QStringLiteral(": ") + lines.value(0));
    }
    return lead + QLatin1Char(':') + QLatin1Char('\n') + sentence(lines.join(QLatin1Char('\n')));
}

} // namespace

QString TADOConnection::connectFailureText(const QString &description, const QString &sqlState,
                                           const QString &dataSource, const QString &settingSource)
{
    QStringList lines;
    // Paths and commands are kept from being broken by the box's word wrap.
    if (dataSource.isEmpty()) {
        lines << withDescription(QStringLiteral("Cannot connect to the database"), description);
    } else if (sqlState == QLatin1String("IM002")) {
        // The driver manager's own words ("Data source name not found and
        // no default driver specified") name neither the source nor where
        // it was looked for.
        const QStringList files = odbc::Runtime::dataSourceFiles();
        const QString user = files.value(0);
        const QString system = files.value(1);
        if (sameFile(user, system)) {
            lines << QStringLiteral("The ODBC data source \"%1\" is not defined: it is not in %2.")
                         .arg(foreigntext::isolated(dataSource), unbrokenText(user));
        } else {
            lines << QStringLiteral("The ODBC data source \"%1\" is not defined: it is neither in %2 nor in %3.")
                         .arg(foreigntext::isolated(dataSource), unbrokenText(user), unbrokenText(system));
        }
    } else {
        lines << withDescription(
            QStringLiteral("Cannot connect to the ODBC data source \"%1\"").arg(foreigntext::isolated(dataSource)),
                                 description);
    }
    if (settingSource == QLatin1String("environment")) {
        lines << QStringLiteral("The connection setting comes from the environment variable TABLEBROWSER_CONNECTION.");
    } else if (settingSource == QLatin1String("default")) {
        lines << QStringLiteral("The connection setting is the built-in default.");
    } else if (!settingSource.isEmpty()) {
        lines << QStringLiteral("The connection setting comes from the file %1.")
                     .arg(unbrokenText(foreigntext::visible(settingSource)));
    }
    if (!dataSource.isEmpty()) {
        // Quoted for the shell when it is more than a plain word.
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.@%+-]+$"));
        QString argument = dataSource;
        if (!plain.match(dataSource).hasMatch()) {
            argument = QLatin1Char('\'') + argument.replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
        }
        // Ends in a quotation mark: the error box adds no period that
        // could be copied into the command.
        lines << QStringLiteral("Check the data source with \"%1\"")
                     .arg(unbrokenText(QStringLiteral("isql -v ") + argument));
    }
    return lines.join(QLatin1Char('\n'));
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
    // No transaction is ever left open between operations, so only the
    // open datasets keep the connection.
    if (keepConnection_ || !connected() || isLoading()) {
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
