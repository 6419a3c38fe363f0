#pragma once

#ifndef TB_ODBC_INTERNAL
#error "diagnostics.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include "driverprofile.h"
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

// What a diagnostic record means: the driver's own table first (it knows
// what its native codes say beyond the SQLSTATE), then the SQLSTATE by its
// class. The one place that sorts database failures into kinds.
ErrorKind errorKind(const DiagnosticRecord &record, DriverKind driver = DriverKind::Other);

// The diagnostic records a call left on a handle. Read them straight after
// the failing call: any later call on the same handle (even SQLRowCount)
// replaces them.
class Diagnostics {
public:
    Diagnostics() = default;
    explicit Diagnostics(std::vector<DiagnosticRecord> records) : records_(std::move(records)) {}
    static Diagnostics read(SQLSMALLINT handleType, SQLHANDLE handle);

    const std::vector<DiagnosticRecord> &records() const noexcept { return records_; }
    // True when any record's SQLSTATE starts with `prefix` ("08" for a lost link).
    bool hasState(QStringView prefix) const;
    // The failure's kind: a lost link when any record says so (a driver
    // may put it after a record of its own), otherwise the first record's.
    ErrorKind kind(DriverKind driver = DriverKind::Other) const;

    // The error as the program reports it: the first record's text, trimmed;
    // without one the system's text for the native code; without that
    // "OLE error " and the code in eight hex digits. Any of `secrets` found
    // in the text is masked, in case a driver quotes its connection string.
    // The kind is read as `driver` means its codes.
    EOleException exception(const QStringList &secrets = {}, DriverKind driver = DriverKind::Other) const;
    [[noreturn]] void raise(const QStringList &secrets = {}, DriverKind driver = DriverKind::Other) const;

private:
    std::vector<DiagnosticRecord> records_;
};

// Throws the handle's diagnostics as EOleException when `rc` is a failure
// (SQL_ERROR, SQL_INVALID_HANDLE). Warnings and SQL_NO_DATA pass.
void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle);

} // namespace odbc
