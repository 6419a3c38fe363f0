#include "connectionconfig.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace connectionconfig {

QString defaultValue()
{
    return QStringLiteral(
        "Provider=MSDASQL.1;Password=\"\";Persist Security Info=True;User ID=root;Data Source=MysqlConn;Mode=ReadWrite");
}

QString configFilePath(const QProcessEnvironment &env)
{
    QString base = env.value(QStringLiteral("XDG_CONFIG_HOME"));
    // Relative values are to be ignored, as the base-directory convention says.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        // With HOME unset as well, the base becomes "/.config".
        base = env.value(QStringLiteral("HOME")) + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/tablebrowser/tablebrowser.conf");
}

namespace {

const char kVariable[] = "TABLEBROWSER_CONNECTION";

QString cannotRead(const QString &path, const QString &why)
{
    return QStringLiteral("Cannot read the connection setting file %1: %2").arg(shownInMessage(path), why);
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return QStringLiteral("a folder");
    }
    if (S_ISFIFO(mode)) {
        return QStringLiteral("a FIFO");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return QStringLiteral("a device");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("a socket");
    }
    return QStringLiteral("not a regular file");
}

// Closes the file and wipes what was read of it, which may hold a password.
struct OpenFile {
    int fd = -1;
    QByteArray bytes;
    ~OpenFile()
    {
        if (fd >= 0) {
            ::close(fd);
        }
        if (!bytes.isEmpty()) {
            explicit_bzero(bytes.data(), size_t(bytes.size()));
        }
    }
};

// Reads the open file to its end into file.bytes. Returns nothing when it
// was read whole, the error's text when reading failed, and an empty text
// when the file holds more than a connection setting can be.
std::optional<QString> readWhole(OpenFile &file, qint64 &total)
{
    // One byte more than allowed tells a file that grew since fstat.
    file.bytes.resize(kMaxFileSize + 1);
    total = 0;
    for (;;) {
        const ssize_t n = ::read(file.fd, file.bytes.data() + total, size_t(file.bytes.size() - total));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return QString::fromLocal8Bit(std::strerror(errno));
        }
        if (n == 0) {
            return std::nullopt;
        }
        total += n;
        if (total > kMaxFileSize) {
            return QString();
        }
    }
}

// As ssh does with a private key: a password that others can read is no
// secret, and the user should know before it is used.
void refuseIfOthersCanReach(ConnectionSetting &result, mode_t mode, const QString &path)
{
    const mode_t openToOthers = mode & (S_IRWXG | S_IRWXO);
    if (result.isValid() && openToOthers != 0 && connectionStringHoldsPassword(result.value)) {
        result.value.fill(QChar(0));
        result.value.clear();
        result.error = QStringLiteral("The connection setting file %1 gives a password, but other users can reach it "
                                      "(mode %2). It is not used until only you can read it: chmod 600 %1")
                           .arg(shownInMessage(path),
                                QString::number(mode & 07777, 8).rightJustified(4, QLatin1Char('0')));
    }
}

ConnectionSetting readFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    // Looked at before it is opened: opening a device can do something.
    if (::stat(name.constData(), &status) != 0) {
        if (errno == ENOENT) {
            return {defaultValue(), QStringLiteral("default"), {}};
        }
        return {{}, path, cannotRead(path, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    if (!S_ISREG(status.st_mode)) {
        return {{}, path, cannotRead(path, QStringLiteral("it is %1, not a regular file").arg(kindOf(status.st_mode)))};
    }
    OpenFile file;
    // Non-blocking, so that a FIFO put there since returns at once; the
    // descriptor is checked again, so what is read is what was checked.
    file.fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) {
        return {{}, path, cannotRead(path, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    if (::fstat(file.fd, &status) != 0) {
        return {{}, path, cannotRead(path, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    if (!S_ISREG(status.st_mode)) {
        return {{}, path, cannotRead(path, QStringLiteral("it is %1, not a regular file").arg(kindOf(status.st_mode)))};
    }
    const auto tooLarge = [&] {
        return ConnectionSetting{{}, path,
                                 cannotRead(path, QStringLiteral("it is larger than %1 KiB, more than a connection "
                                                                 "setting can be")
                                                      .arg(kMaxFileSize / 1024))};
    };
    if (status.st_size > kMaxFileSize) {
        return tooLarge();
    }
    qint64 total = 0;
    if (const std::optional<QString> failure = readWhole(file, total)) {
        return failure->isEmpty() ? tooLarge() : ConnectionSetting{{}, path, cannotRead(path, *failure)};
    }
    ConnectionSetting result = parseFile(QString::fromUtf8(file.bytes.constData(), total), path);
    refuseIfOthersCanReach(result, status.st_mode, path);
    return result;
}

} // namespace

ConnectionSetting load(const QProcessEnvironment &env)
{
    if (env.contains(QString::fromLatin1(kVariable))) {
        return {env.value(QString::fromLatin1(kVariable)), QStringLiteral("environment"), {}};
    }
    return readFile(configFilePath(env));
}

ConnectionSetting takeFromProcess()
{
    std::optional<QString> value;
    const size_t prefix = std::strlen(kVariable);
    for (char **entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, kVariable, prefix) != 0 || (*entry)[prefix] != '=') {
            continue;
        }
        char *text = *entry + prefix + 1;
        if (!value) {
            value = QString::fromLocal8Bit(text);
        }
        // The strings of the environment the process started with lie in
        // its own memory, where /proc/PID/environ reads them: removing the
        // entry alone would leave the password there.
        explicit_bzero(text, std::strlen(text));
    }
    if (value) {
        ::unsetenv(kVariable);
        return {*value, QStringLiteral("environment"), {}};
    }
    return load(QProcessEnvironment::systemEnvironment());
}

ConnectionSetting parseFile(const QString &text, const QString &path)
{
    ConnectionSetting result{{}, path, {}};
    bool found = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? trimmed : trimmed.left(eq).trimmed();
        const auto fail = [&](const QString &why) {
            result.value.clear();
            result.error = QStringLiteral("The connection setting file %1 is malformed at line %2: %3")
                               .arg(shownInMessage(path))
                               .arg(i + 1)
                               .arg(why);
            return result;
        };
        if (eq < 0) {
            return fail(QStringLiteral("expected ConnectionString=<connection string>"));
        }
        if (key.compare(QLatin1String("ConnectionString"), Qt::CaseInsensitive) != 0) {
            // Never echo the value: it may hold a password. After the
            // connection string, the line may be the rest of it, password
            // and all, broken off by an editor: not even its key is shown.
            if (found) {
                return fail(QStringLiteral("unknown setting after the ConnectionString line (the connection "
                                           "string must stand on one line)"));
            }
            return fail(QStringLiteral("unknown setting \"%1\"").arg(key));
        }
        if (found) {
            return fail(QStringLiteral("ConnectionString is given twice"));
        }
        found = true;
        result.value = trimmed.mid(eq + 1).trimmed();
    }
    if (!found) {
        result.error =
            QStringLiteral("The connection setting file %1 holds no ConnectionString line").arg(shownInMessage(path));
    }
    return result;
}

} // namespace connectionconfig
