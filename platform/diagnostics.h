#pragma once

#ifndef TB_PLATFORM_INTERNAL
#error "diagnostics.h is private to platform/: use the public headers in platform/include"
#endif

// Private to platform/.

#include "exception.h"
#include "odbcapi.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace odbc {

struct DiagnosticRecord {
    QString sqlState;
    int nativeError = 0;
    QString message;
};

// The diagnostic records a call left on a handle. Read them straight after
// the failing call: any later call on the same handle (even SQLRowCount)
// replaces them.
class Diagnostics {
public:
    Diagnostics() = default;
    explicit Diagnostics(std::vector<DiagnosticRecord> records) : records_(std::move(records)) {}
    static Diagnostics read(SQLSMALLINT handleType, SQLHANDLE handle);

    const std::vector<DiagnosticRecord> &records() const noexcept { return records_; }
    bool isEmpty() const noexcept { return records_.empty(); }
    // SQLSTATE of the first record, empty when there is none.
    QString sqlState() const;
    // True when any record's SQLSTATE starts with `prefix` ("08" for a lost link).
    bool hasState(QStringView prefix) const;

    // The error as the program reports it: the first record's text, trimmed;
    // without one the system's text for the native code; without that
    // "OLE error " and the code in eight hex digits. Any of `secrets` found
    // in the text is masked, in case a driver quotes its connection string.
    EOleException exception(const QStringList &secrets = {}) const;
    [[noreturn]] void raise(const QStringList &secrets = {}) const;

private:
    std::vector<DiagnosticRecord> records_;
};

// Throws the handle's diagnostics as EOleException when `rc` is a failure
// (SQL_ERROR, SQL_INVALID_HANDLE). Warnings and SQL_NO_DATA pass.
void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle);

} // namespace odbc
