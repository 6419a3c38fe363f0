#include "connectionstring.h"

#include "connectionobject.h"
#include "exception.h"
#include "foreigntext.h"

#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace odbc {

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

qsizetype skipBlanks(const QString &text, qsizetype i)
{
    while (i < text.size() && isBlank(text.at(i))) {
        ++i;
    }
    return i;
}

bool sameKey(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

using Attributes = std::vector<ConnectionAttribute>;

Attributes::iterator find(Attributes &attributes, QStringView key)
{
    return std::find_if(attributes.begin(), attributes.end(),
                        [key](const ConnectionAttribute &a) { return sameKey(a.key, key); });
}

Attributes::const_iterator find(const Attributes &attributes, QStringView key)
{
    return std::find_if(attributes.begin(), attributes.end(),
                        [key](const ConnectionAttribute &a) { return sameKey(a.key, key); });
}

bool isPasswordKey(QStringView key)
{
    return sameKey(key, u"Password") || sameKey(key, u"PWD");
}

// How a message names an entry: by its key, unless the entry may be a piece
// of a password that was written without quotes.
QString entryName(const QString &key, bool mayBePassword)
{
    return mayBePassword ? QStringLiteral("an entry after the password")
                         : QLatin1Char('\'') + foreigntext::visible(key) + QLatin1Char('\'');
}

// The advice that ends every message about such an entry.
QString quotingAdvice(const QString &what)
{
    return what == QLatin1String("Extended Properties")
               ? QStringLiteral(" (a password that holds ';' must be written in braces: PWD={...})")
               : QStringLiteral(" (a password that holds ';' must be quoted: Password=\"...\")");
}

// " at position N", left out after an unquoted password, where the
// position would tell the length of a piece of it.
QString atPosition(qsizetype position, bool mayBePassword)
{
    return mayBePassword ? QString() : QStringLiteral(" at position %1").arg(position);
}

// Both syntaxes share the frame: pairs separated by ';', blank pairs
// skipped, the key running to the first '='. Only the value differs.
// `readValue` starts at the first non-blank after '=', returns the value and
// leaves `i` on the ';' that ends the pair or at the end of the text; it is
// given how messages name the entry. `quotes` are the characters that open
// a quoted value: after a password read without them, every later entry may
// be a piece of that password.
template <typename ReadValue>
Attributes split(const QString &text, const QString &what, bool laterReplaces, const QString &quotes,
                 bool startsAfterPassword, ReadValue readValue)
{
    Attributes pairs;
    const qsizetype n = text.size();
    qsizetype i = 0;
    bool afterPassword = startsAfterPassword;
    while (i < n) {
        const qsizetype start = skipBlanks(text, i);
        qsizetype j = start;
        while (j < n && text.at(j) != QLatin1Char('=') && text.at(j) != QLatin1Char(';')) {
            ++j;
        }
        const QString advice = afterPassword ? quotingAdvice(what) : QString();
        if (j == n || text.at(j) == QLatin1Char(';')) {
            if (j != start) {
                // The text itself stays out of the message: it may be a
                // piece of an unquoted password.
                throw Exception(QStringLiteral("%1: the entry%2 has no '='%3")
                                    .arg(what, atPosition(start + 1, afterPassword), advice));
            }
            i = j + 1;
            continue;
        }
        const QString key = text.mid(start, j - start).trimmed();
        if (key.isEmpty()) {
            throw Exception(QStringLiteral("%1: keyword missing before '='%2%3")
                                .arg(what, atPosition(j + 1, afterPassword), advice));
        }
        i = skipBlanks(text, j + 1);
        const bool quoted = i < n && quotes.contains(text.at(i));
        const bool mayBePassword = afterPassword;
        QString value = readValue(key, i, mayBePassword);
        if (i < n) {
            ++i; // the ';'
        }
        // A bare value that itself starts a password attribute (Extended
        // Properties=PWD=a;b=c, unquoted) ends at the ';' just the same.
        static const QRegularExpression passwordInValue(QStringLiteral("(^|;)\\s*(PWD|PASSWORD)\\s*="),
                                                        QRegularExpression::CaseInsensitiveOption);
        if (!quoted && (isPasswordKey(key) || passwordInValue.match(value).hasMatch())) {
            afterPassword = true;
        }
        auto existing = find(pairs, key);
        if (existing == pairs.end()) {
            pairs.push_back({key, std::move(value), mayBePassword});
        } else if (laterReplaces) {
            existing->value = std::move(value);
            existing->mayBePassword = mayBePassword;
        }
    }
    return pairs;
}

// After a closing quote or brace only blanks may come before the ';'.
void expectPairEnd(const QString &text, qsizetype &i, const QString &what, const QString &key, bool mayBePassword)
{
    i = skipBlanks(text, i);
    if (i < text.size() && text.at(i) != QLatin1Char(';')) {
        throw Exception(QStringLiteral("%1: unexpected text after the quoted value of %2%3%4")
                            .arg(what, entryName(key, mayBePassword), atPosition(i + 1, mayBePassword),
                                 mayBePassword ? quotingAdvice(what) : QString()));
    }
}

QString readBareValue(const QString &text, qsizetype &i)
{
    qsizetype end = text.indexOf(QLatin1Char(';'), i);
    if (end < 0) {
        end = text.size();
    }
    QString value = text.mid(i, end - i).trimmed();
    i = end;
    return value;
}

// Characters the ODBC rules reserve: not allowed in an attribute keyword,
// nor in a data source name (with '\' added there).
const QString kReservedInKeyword = QStringLiteral("[]{}(),;?*=!@");
const QString kReservedInDsn = QStringLiteral("[]{}(),;?*=!@\\");

bool hasAnyOf(const QString &text, const QString &characters)
{
    return std::any_of(text.begin(), text.end(), [&](QChar c) { return characters.contains(c) || c.unicode() < 0x20; });
}

int parseMode(const QString &text)
{
    static const std::pair<QLatin1String, int> names[] = {
        {QLatin1String("Read"), adModeRead},
        {QLatin1String("Write"), adModeWrite},
        {QLatin1String("ReadWrite"), adModeReadWrite},
        {QLatin1String("Share Deny Read"), adModeShareDenyRead},
        {QLatin1String("Share Deny Write"), adModeShareDenyWrite},
        {QLatin1String("Share Exclusive"), adModeShareExclusive},
        {QLatin1String("Share Deny None"), adModeShareDenyNone},
    };
    bool isNumber = false;
    const int number = text.toInt(&isNumber);
    if (isNumber) {
        return number;
    }
    int mode = 0;
    for (const QString &part : text.split(QLatin1Char('|'))) {
        const QString name = part.trimmed();
        const auto match = std::find_if(std::begin(names), std::end(names),
                                        [&](const auto &entry) { return name.compare(entry.first, Qt::CaseInsensitive) == 0; });
        if (match == std::end(names)) {
            throw Exception(QStringLiteral("Connection string: '%1' is not a valid Mode").arg(foreigntext::visible(name)));
        }
        mode |= match->second;
    }
    return mode;
}

} // namespace

namespace {

Attributes splitOdbcText(const QString &text, bool startsAfterPassword)
{
    const QString what = QStringLiteral("Extended Properties");
    return split(text, what, false, QStringLiteral("{"), startsAfterPassword,
                 [&](const QString &key, qsizetype &i, bool mayBePassword) {
        if (hasAnyOf(key, kReservedInKeyword)) {
            if (mayBePassword) {
                throw Exception(QStringLiteral("%1: the keyword of an entry after the password has a character "
                                               "that is not allowed in a keyword%2")
                                    .arg(what, quotingAdvice(what)));
            }
            throw Exception(QStringLiteral("%1: the keyword '%2' has a character that is not allowed in a keyword")
                                .arg(what, foreigntext::visible(key)));
        }
        if (i >= text.size() || text.at(i) != QLatin1Char('{')) {
            return readBareValue(text, i);
        }
        const qsizetype open = i;
        QString value;
        for (++i; i < text.size(); ++i) {
            if (text.at(i) != QLatin1Char('}')) {
                value += text.at(i);
            } else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('}')) {
                value += QLatin1Char('}');
                ++i;
            } else {
                ++i;
                expectPairEnd(text, i, what, key, mayBePassword);
                return value;
            }
        }
        throw Exception(QStringLiteral("%1: the '{' of %2%3 is not closed%4")
                            .arg(what, entryName(key, mayBePassword), atPosition(open + 1, mayBePassword),
                                 mayBePassword ? quotingAdvice(what) : QString()));
    });
}

// Only the ODBC provider (or none) can be served.
void requireOdbcProvider(const ConnectionAttribute &pair, const QString &what)
{
    const QString provider = pair.value.trimmed();
    if (provider.isEmpty() || sameKey(provider, u"MSDASQL") || sameKey(provider, u"MSDASQL.1")) {
        return;
    }
    if (pair.mayBePassword) {
        throw Exception(QStringLiteral("The provider named after the password cannot be found. It may "
                                       "not be properly installed%1")
                            .arg(quotingAdvice(what)));
    }
    throw Exception(QStringLiteral("Provider '%1' cannot be found. It may not be properly installed")
                        .arg(foreigntext::visible(provider)));
}

// The Mode the entry gives; one that may be part of the password is
// refused without its text.
int modeOf(const ConnectionAttribute &pair, const QString &what)
{
    if (!pair.mayBePassword) {
        return parseMode(pair.value);
    }
    try {
        return parseMode(pair.value);
    } catch (const Exception &) {
        throw Exception(
            QStringLiteral("%1: the Mode after the password is not valid%2").arg(what, quotingAdvice(what)));
    }
}

} // namespace

Attributes ConnectionString::splitAdo(const QString &text)
{
    const QString what = QStringLiteral("Connection string");
    return split(text, what, true, QStringLiteral("\"'"), false,
                 [&](const QString &key, qsizetype &i, bool mayBePassword) {
        if (i >= text.size() || (text.at(i) != QLatin1Char('"') && text.at(i) != QLatin1Char('\''))) {
            return readBareValue(text, i);
        }
        const QChar quote = text.at(i);
        const qsizetype open = i;
        QString value;
        for (++i; i < text.size(); ++i) {
            if (text.at(i) != quote) {
                value += text.at(i);
            } else if (i + 1 < text.size() && text.at(i + 1) == quote) {
                value += quote;
                ++i;
            } else {
                ++i;
                expectPairEnd(text, i, what, key, mayBePassword);
                return value;
            }
        }
        throw Exception(QStringLiteral("%1: the quoted value of %2 opened%3 is not closed%4")
                            .arg(what, entryName(key, mayBePassword), atPosition(open + 1, mayBePassword),
                                 mayBePassword ? quotingAdvice(what) : QString()));
    });
}

Attributes ConnectionString::splitOdbc(const QString &text)
{
    return splitOdbcText(text, false);
}

ConnectionString ConnectionString::fromAdo(const QString &text)
{
    const QString what = QStringLiteral("Connection string");
    ConnectionString result;
    QString dsn;
    bool dsnMayBePassword = false;
    std::optional<QString> userId, password, database;
    for (ConnectionAttribute &pair : splitAdo(text)) {
        const QString &key = pair.key;
        if (sameKey(key, u"Provider")) {
            requireOdbcProvider(pair, what);
        } else if (sameKey(key, u"Data Source")) {
            dsn = pair.value;
            dsnMayBePassword = pair.mayBePassword;
        } else if (sameKey(key, u"User ID")) {
            userId = pair.value;
        } else if (sameKey(key, u"Password")) {
            password = pair.value;
        } else if (sameKey(key, u"Initial Catalog")) {
            database = pair.value;
        } else if (sameKey(key, u"Extended Properties")) {
            result.attributes_ = splitOdbcText(pair.value, pair.mayBePassword);
        } else if (sameKey(key, u"Mode")) {
            result.mode_ = modeOf(pair, what);
        } else if (sameKey(key, u"Persist Security Info")) {
            // Only says whether the password may be kept in the string
            // afterwards; this layer never keeps a translated string.
        } else if (pair.mayBePassword) {
            throw Exception(QStringLiteral("%1: an entry after the password has a keyword that is not supported%2")
                                .arg(what, quotingAdvice(what)));
        } else {
            throw Exception(
                QStringLiteral("Connection string: the keyword '%1' is not supported").arg(foreigntext::visible(key)));
        }
    }

    // The DSN goes first: the driver manager takes whichever of DSN and
    // DRIVER comes first, and a Data Source given on its own key must win.
    if (!dsn.isEmpty()) {
        result.remove(u"DSN");
        result.attributes_.insert(result.attributes_.begin(), {QStringLiteral("DSN"), dsn, dsnMayBePassword});
    }
    if (userId) {
        result.setUserId(*userId);
    }
    if (password) {
        result.setPassword(*password);
    }
    if (database) {
        result.remove(u"DATABASE");
        result.setValue(QStringLiteral("DATABASE"), *database);
    }
    return result;
}

bool ConnectionString::contains(QStringView key) const
{
    return find(attributes_, key) != attributes_.end();
}

QString ConnectionString::value(QStringView key) const
{
    const auto it = find(attributes_, key);
    return it == attributes_.end() ? QString() : it->value;
}

void ConnectionString::setValue(const QString &key, const QString &value)
{
    const auto it = find(attributes_, key);
    if (it == attributes_.end()) {
        attributes_.push_back({key, value});
    } else {
        it->value = value;
    }
}

void ConnectionString::remove(QStringView key)
{
    std::erase_if(attributes_, [key](const ConnectionAttribute &a) { return sameKey(a.key, key); });
}

void ConnectionString::setUserId(const QString &value)
{
    remove(u"UID");
    remove(u"USER");
    attributes_.push_back({QStringLiteral("UID"), value});
}

void ConnectionString::setPassword(const QString &value)
{
    remove(u"PWD");
    remove(u"PASSWORD");
    attributes_.push_back({QStringLiteral("PWD"), value});
}

QStringList ConnectionString::secrets() const
{
    QStringList result;
    for (const ConnectionAttribute &a : attributes_) {
        if ((sameKey(a.key, u"PWD") || sameKey(a.key, u"PASSWORD")) && !a.value.isEmpty()) {
            result << a.value;
        }
    }
    return result;
}

QStringList ConnectionString::publicValues() const
{
    QStringList result;
    for (const ConnectionAttribute &a : attributes_) {
        if (!sameKey(a.key, u"PWD") && !sameKey(a.key, u"PASSWORD") && !a.value.isEmpty()) {
            result << a.value;
        }
    }
    return result;
}

bool ConnectionString::needsQuoting(const QString &value)
{
    static const QString special = QStringLiteral(";{}=");
    return std::any_of(value.begin(), value.end(), [](QChar c) { return special.contains(c); })
           || (!value.isEmpty() && (isBlank(value.front()) || isBlank(value.back())));
}

QString ConnectionString::toOdbc(OdbcQuoting quoting) const
{
    return toOdbc([quoting](QStringView) { return quoting; });
}

QString ConnectionString::toOdbc(const std::function<OdbcQuoting(QStringView key)> &quoting) const
{
    QString result;
    for (const ConnectionAttribute &a : attributes_) {
        // A data source name is a section of odbc.ini, where these
        // characters cannot appear; refusing them also keeps the name safe
        // to write bare.
        if (sameKey(a.key, u"DSN") && hasAnyOf(a.value, kReservedInDsn)) {
            if (a.mayBePassword) {
                throw Exception(QStringLiteral("The data source name after the password has a character that is "
                                               "not allowed in a data source name ([]{}(),;?*=!@\\)%1")
                                    .arg(quotingAdvice(QStringLiteral("Connection string"))));
            }
            throw Exception(QStringLiteral("The data source name '%1' has a character that is not allowed "
                                           "in a data source name ([]{}(),;?*=!@\\)")
                                .arg(foreigntext::visible(a.value)));
        }
        // The driver gets a NUL-terminated string: a NUL would cut it short.
        const QString name = entryName(a.key, a.mayBePassword);
        if (a.value.contains(QChar(0))) {
            throw Exception(QStringLiteral("Connection string: the value of %1 contains a NUL character").arg(name));
        }
        if (!result.isEmpty()) {
            result += QLatin1Char(';');
        }
        result += a.key;
        result += QLatin1Char('=');
        // Braces only where they are needed: several drivers (psqlODBC,
        // SQLite) keep them as part of the value, so `UID={me}` would log
        // in as "{me}".
        if (!needsQuoting(a.value)) {
            result += a.value;
            continue;
        }
        const OdbcQuoting reading = quoting(a.key);
        const bool trims = reading == OdbcQuoting::Bare || reading == OdbcQuoting::BracesTrimmed;
        if (trims && a.value != a.value.trimmed()) {
            throw Exception(QStringLiteral("The value of %1 cannot be passed to this ODBC driver: "
                                           "it has blanks at its ends")
                                .arg(name));
        }
        if (reading == OdbcQuoting::Braces || reading == OdbcQuoting::BracesTrimmed) {
            result += QLatin1Char('{');
            result += QString(a.value).replace(QLatin1Char('}'), QLatin1String("}}"));
            result += QLatin1Char('}');
            continue;
        }
        // A driver that does not unquote still reads '}' and '=' inside a
        // bare value as they are; a ';' would end the value and start an
        // attribute of the user's making, and a leading '{' would open a
        // group the driver keeps.
        if (a.value.contains(QLatin1Char(';')) || a.value.startsWith(QLatin1Char('{'))) {
            throw Exception(QStringLiteral("The value of %1 cannot be passed to this ODBC driver: "
                                           "it contains ';' or starts with '{'")
                                .arg(name));
        }
        result += a.value;
    }
    return result;
}

} // namespace odbc
