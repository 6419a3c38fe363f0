#include "diagnostics.h"

#include "foreigntext.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <vector>

namespace odbc {

namespace {

// The generic "unspecified failure" code, for an error that came without
// any diagnostic record to name it.
constexpr unsigned kUnspecifiedFailure = 0x80004005u;

// Masking very short secrets would garble ordinary words of the message
// without protecting anything worth the name.
constexpr qsizetype kShortestMaskedSecret = 4;

QString systemText(int code)
{
    if (code <= 0) {
        return {};
    }
    // strerrordesc_np, unlike strerror, gives nothing for codes it does not
    // know instead of an "Unknown error" text.
    const char *text = strerrordesc_np(code);
    return text ? QString::fromLocal8Bit(text) : QString();
}

// psqlODBC closes the server's message ("ERROR: ...", "DETAIL: ...") with
// a line of its own: ";\nError while executing the query". It says nothing
// the message does not, and would hide the DETAIL's end from the usual trim.
QString withoutDriverTrailer(const QString &text)
{
    static const QLatin1String trailer("Error while executing the query");
    QString result = text.trimmed();
    if (!result.endsWith(trailer) || result.size() == trailer.size()) {
        return text;
    }
    result.chop(trailer.size());
    while (!result.isEmpty() && (result.back().isSpace() || result.back() == QLatin1Char(';'))) {
        result.chop(1);
    }
    return result.isEmpty() ? text : result;
}

// The MariaDB driver puts its own version and the server's in front of a
// message, as bracketed tags: "[ma-3.1.15][10.11.6-MariaDB-0+deb12u1]Duplicate
// entry ...". They tell the user nothing and change with every upgrade; the
// components' names the driver manager adds ("[unixODBC][Driver Manager]")
// stay, since they say which part failed.
QString withoutVersionTags(const QString &text)
{
    static const QRegularExpression tag(QStringLiteral("^\\[[^\\]]*\\d+\\.\\d+[^\\]]*\\]"));
    QString result = text;
    for (QRegularExpressionMatch m = tag.match(result); m.hasMatch(); m = tag.match(result)) {
        result.remove(0, m.capturedLength());
    }
    return result.trimmed().isEmpty() ? text : result;
}

// The kind a standard SQLSTATE names. Class 42 ("syntax error or access
// violation") says nothing certain: only 42501 is a missing privilege.
ErrorKind standardKind(const QString &state)
{
    const QStringView cls = QStringView(state).left(2);
    if (cls == u"08") {
        return ErrorKind::ConnectionLost;
    }
    if (cls == u"23") {
        return ErrorKind::Constraint;
    }
    if (cls == u"22") {
        return ErrorKind::Data;
    }
    if (cls == u"28" || state == u"42501") {
        return ErrorKind::Privilege;
    }
    if (state == u"HYT00" || state == u"HYT01") {
        return ErrorKind::TimeOut;
    }
    // Serialisation failure: the transaction was rolled back as a whole.
    if (state == u"40001") {
        return ErrorKind::Conflict;
    }
    // A write in a read-only transaction.
    if (state == u"25006") {
        return ErrorKind::ReadOnly;
    }
    return ErrorKind::Other;
}

} // namespace

ErrorKind errorKind(const DiagnosticRecord &record, DriverKind driver)
{
    for (const DriverError &quirk : DriverProfile::errors(driver)) {
        if ((quirk.sqlState.isEmpty() || record.sqlState == quirk.sqlState)
            && (quirk.nativeError == 0 || record.nativeError == quirk.nativeError)
            && (quirk.messageStart.isEmpty() || record.message.startsWith(quirk.messageStart))) {
            return quirk.kind;
        }
    }
    return standardKind(record.sqlState);
}

Diagnostics Diagnostics::read(SQLSMALLINT handleType, SQLHANDLE handle)
{
    Diagnostics result;
    if (handle == SQL_NULL_HANDLE || !api().SQLGetDiagRecW) {
        return result;
    }
    // A driver in a loop could report records without end; no real failure
    // has anywhere near this many.
    constexpr SQLSMALLINT kMaxRecords = 64;
    std::vector<SQLWCHAR> text(512);
    for (SQLSMALLINT number = 1; number <= kMaxRecords; ++number) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::fill(text.begin(), text.end(), SQLWCHAR(0));
        SQLRETURN rc = api().SQLGetDiagRecW(handleType, handle, number, state, &native, text.data(),
                                            SQLSMALLINT(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= SQLSMALLINT(text.size()) && length < 32767) {
            text.assign(size_t(length) + 1, SQLWCHAR(0));
            rc = api().SQLGetDiagRecW(handleType, handle, number, state, &native, text.data(),
                                      SQLSMALLINT(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc)) {
            break;
        }
        // The text ends at its terminating NUL (the buffer was cleared, so
        // there is one), not at the reported length: the MariaDB driver
        // reports the byte count of its UTF-8 message, which exceeds the
        // UTF-16 units it wrote once the text holds anything beyond ASCII.
        const auto end = std::find(text.begin(), text.end() - 1, SQLWCHAR(0));
        DiagnosticRecord record;
        record.sqlState = fromWide(state, 5);
        record.nativeError = int(native);
        record.message = fromWide(text.data(), end - text.begin());
        result.records_.push_back(std::move(record));
    }
    return result;
}

bool Diagnostics::hasState(QStringView prefix) const
{
    for (const DiagnosticRecord &record : records_) {
        if (record.sqlState.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

ErrorKind Diagnostics::kind(DriverKind driver) const
{
    for (const DiagnosticRecord &record : records_) {
        if (errorKind(record, driver) == ErrorKind::ConnectionLost) {
            return ErrorKind::ConnectionLost;
        }
    }
    return records_.empty() ? ErrorKind::Other : errorKind(records_.front(), driver);
}

EOleException Diagnostics::exception(const QStringList &secrets, DriverKind driver) const
{
    const DiagnosticRecord first = records_.empty() ? DiagnosticRecord{} : records_.front();
    QString text = trimDescription(withoutDriverTrailer(withoutVersionTags(first.message)));
    if (text.isEmpty()) {
        text = trimDescription(systemText(first.nativeError));
    }
    if (text.isEmpty()) {
        const unsigned code = first.nativeError != 0 ? unsigned(first.nativeError) : kUnspecifiedFailure;
        text = QString::asprintf("OLE error %.8x", code);
    }
    for (const QString &secret : secrets) {
        if (secret.size() >= kShortestMaskedSecret) {
            text.replace(secret, QStringLiteral("***"));
        }
    }
    // The driver's text quotes values ("Duplicate entry '...'", "Key
    // (name)=(...)"), whose line breaks cannot be told from the driver's
    // own: every control character shows as a mark, so no value can add a
    // line of its own to the message nor turn its text around.
    return EOleException(foreigntext::visible(text), first.sqlState, first.nativeError, kind(driver));
}

void Diagnostics::raise(const QStringList &secrets, DriverKind driver) const
{
    throw exception(secrets, driver);
}

void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle)
{
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) {
        Diagnostics::read(handleType, handle).raise();
    }
}

} // namespace odbc
