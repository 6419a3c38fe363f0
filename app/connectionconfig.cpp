/*
 * Finds the connection string and returns it together with where it came from and an error text.
 * load() settles on the first source that exists, so a file that is present but unreadable or
 * malformed gives an error and does not fall back to the default. parseFile() does no file access;
 * it works on text load() has already read, and its failures leave the value empty.
 */
#include "connectionconfig.h"

#include <QDir>
#include <QFile>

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

ConnectionSetting load(const QProcessEnvironment &env)
{
    // Being set is what counts: an empty variable still wins over the file and gives an empty
    // string without an error.
    if (env.contains(QStringLiteral("TABLEBROWSER_CONNECTION"))) {
        return {env.value(QStringLiteral("TABLEBROWSER_CONNECTION")), QStringLiteral("environment"), {}};
    }
    const QString path = configFilePath(env);
    QFile file(path);
    if (!file.exists()) {
        return {defaultValue(), QStringLiteral("default"), {}};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return {{}, path, QStringLiteral("Cannot read the connection setting file %1: %2").arg(path, file.errorString())};
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before a failure, so without this check a truncated file
    // would be parsed as complete.
    if (file.error() != QFileDevice::NoError) {
        return {{}, path, QStringLiteral("Cannot read the connection setting file %1: %2").arg(path, file.errorString())};
    }
    return parseFile(QString::fromUtf8(bytes), path);
}

ConnectionSetting parseFile(const QString &text, const QString &path)
{
    ConnectionSetting result{{}, path, {}};
    // Kept apart from the value, because "ConnectionString=" with nothing after it still counts as
    // given.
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
        // Only the first "=" splits the line: "ConnectionString=Mode=ReadWrite" gives the value
        // "Mode=ReadWrite".
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? trimmed : trimmed.left(eq).trimmed();
        // Drops a value accepted from an earlier line; the reported number starts at 1 and counts
        // skipped lines too.
        const auto fail = [&](const QString &why) {
            result.value.clear();
            result.error = QStringLiteral("The connection setting file %1 is malformed at line %2: %3").arg(path).arg(i + 1).arg(why);
            return result;
        };
        if (eq < 0) {
            return fail(QStringLiteral("expected ConnectionString=<connection string>"));
        }
        if (key.compare(QLatin1String("ConnectionString"), Qt::CaseInsensitive) != 0) {
            // Never echo the value: it may hold a password.
            return fail(QStringLiteral("unknown setting \"%1\"").arg(key));
        }
        if (found) {
            return fail(QStringLiteral("ConnectionString is given twice"));
        }
        found = true;
        result.value = trimmed.mid(eq + 1).trimmed();
    }
    if (!found) {
        result.error = QStringLiteral("The connection setting file %1 holds no ConnectionString line").arg(path);
    }
    return result;
}

} // namespace connectionconfig
