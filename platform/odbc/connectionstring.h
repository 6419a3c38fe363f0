#pragma once

#ifndef TB_ODBC_INTERNAL
#error "connectionstring.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace odbc {

struct ConnectionAttribute {
    QString key;
    QString value;
    // Read after a password that was not quoted: then this whole entry, key
    // and value, may be a piece of that password ("Password=a;b=c" for the
    // password "a;b=c"), and no message may show any of it.
    bool mayBePassword = false;
    bool operator==(const ConnectionAttribute &other) const { return key == other.key && value == other.value; }
};

// How a driver reads one attribute's value from its connection string.
// Every value that needs no quoting (no ';', '{', '}' or '=', no blanks at
// its ends) is written bare whatever the driver; the others are written as
// the driver reads them, or refused.
enum class OdbcQuoting {
    // {value} with '}' doubled stands for the value: the ODBC rule, which
    // the unixODBC driver manager follows.
    Braces,
    // As Braces, but the driver drops blanks at the ends of a value, even
    // inside the braces (the MariaDB driver): such a value is refused.
    BracesTrimmed,
    // The text up to the next ';' is the value, braces included, with the
    // blanks at its ends dropped (the SQLite driver). Only a value without
    // ';', without a leading '{' and without blanks at its ends gets
    // through unchanged.
    Bare,
    // As Bare, but the blanks at the ends are kept (psqlODBC for every
    // attribute but the password).
    BareKeepsBlanks,
};

// An ADO-style connection string translated to ODBC attributes.
//
// The ADO side: `key=value` pairs joined by ';', keys case-insensitive,
// values optionally quoted with '"' or '\'' (the quote doubled inside), a
// later key replacing an earlier one. Provider must be the ODBC provider.
// Data Source, User ID, Password and Initial Catalog become DSN, UID, PWD
// and DATABASE; Extended Properties holds further ODBC attributes, written
// with ODBC rules ({...} quoting, '}}' inside). Mode and Persist Security
// Info stay with the layer. Attributes named by their own ADO key win over
// the same attributes inside Extended Properties.
//
// Error messages name positions and keys but never a value, so a password
// cannot leak through them; nor do they name a key, nor a position, that
// follows a password written without quotes, which may be a piece of it.
class ConnectionString {
public:
    // Throws Exception for a malformed string, an unknown key or a provider
    // other than the ODBC one.
    static ConnectionString fromAdo(const QString &text);

    // The two syntaxes on their own, for the parser and its tests. ADO: a
    // later duplicate key replaces the earlier one. ODBC: the first one
    // counts, as the ODBC rules have it. Keys are trimmed, their case kept.
    static std::vector<ConnectionAttribute> splitAdo(const QString &text);
    static std::vector<ConnectionAttribute> splitOdbc(const QString &text);

    // The ODBC attributes in the order they are written.
    const std::vector<ConnectionAttribute> &attributes() const noexcept { return attributes_; }
    bool contains(QStringView key) const;
    QString value(QStringView key) const;
    // Replaces the value in place, or appends the attribute.
    void setValue(const QString &key, const QString &value);
    void remove(QStringView key);

    // Explicit credentials, as from the ADO keys or the caller of open:
    // they also drop the MariaDB driver's synonyms USER and PASSWORD.
    void setUserId(const QString &value);
    void setPassword(const QString &value);

    // The ADO Mode key, when the string has one (adMode* bits).
    std::optional<int> mode() const noexcept { return mode_; }
    // Every password value, to be kept out of messages.
    QStringList secrets() const;
    // Every other value (user, data source, database, ...): what a message
    // may name in its own right.
    QStringList publicValues() const;

    // The ODBC connection string, each value written the way `quoting`
    // says the driver reads that key's value. Throws Exception naming the
    // key when a value cannot reach the driver unchanged, or when the data
    // source name has a character no data source name may have.
    QString toOdbc(const std::function<OdbcQuoting(QStringView key)> &quoting) const;
    QString toOdbc(OdbcQuoting quoting) const;

    // Whether `value` must be brace-quoted to stand as one attribute value.
    static bool needsQuoting(const QString &value);

private:
    std::vector<ConnectionAttribute> attributes_;
    std::optional<int> mode_;
};

} // namespace odbc
