#pragma once

#ifndef TB_ODBC_INTERNAL
#error "odbcapi.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/: pulls in the ODBC headers. Nothing that data/ or
// the user interface includes may include this file.

#include <sql.h>
#include <sqlext.h>

#include <QString>

namespace odbc {

// Text goes through the wide entry points, whose SQLWCHAR must be UTF-16 so
// a QString can be handed over as it is.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC must be built with 2-byte SQLWCHAR");

// Every driver manager function the program calls. The library is loaded
// with dlopen, never linked, so a machine without unixODBC still starts and
// reports the missing runtime itself. The types come from the declarations
// in sql.h/sqlext.h, so a wrong signature cannot creep in. Text goes
// through the wide (W) entry points; the one narrow function is explained
// where it is used (DriverProfile::narrowConnect).
#define TB_ODBC_FUNCTIONS(X)                                                                                           \
    X(SQLAllocHandle)                                                                                                  \
    X(SQLFreeHandle)                                                                                                   \
    X(SQLSetEnvAttr)                                                                                                   \
    X(SQLSetConnectAttrW)                                                                                              \
    X(SQLGetConnectAttrW)                                                                                              \
    X(SQLDriverConnectW)                                                                                               \
    X(SQLDisconnect)                                                                                                   \
    X(SQLGetDiagRecW)                                                                                                  \
    X(SQLGetInfoW)                                                                                                     \
    X(SQLEndTran)                                                                                                      \
    X(SQLSetStmtAttrW)                                                                                                 \
    X(SQLGetStmtAttrW)                                                                                                 \
    X(SQLExecDirectW)                                                                                                  \
    X(SQLPrepareW)                                                                                                     \
    X(SQLExecute)                                                                                                      \
    X(SQLNumParams)                                                                                                    \
    X(SQLGetDescFieldW)                                                                                                \
    X(SQLBindParameter)                                                                                                \
    X(SQLNumResultCols)                                                                                                \
    X(SQLDescribeColW)                                                                                                 \
    X(SQLColAttributeW)                                                                                                \
    X(SQLBindCol)                                                                                                      \
    X(SQLFetch)                                                                                                        \
    X(SQLGetData)                                                                                                      \
    X(SQLRowCount)                                                                                                     \
    X(SQLMoreResults)                                                                                                  \
    X(SQLCloseCursor)                                                                                                  \
    X(SQLFreeStmt)                                                                                                     \
    X(SQLCancel)                                                                                                       \
    X(SQLTablesW)                                                                                                      \
    X(SQLColumnsW)                                                                                                     \
    X(SQLPrimaryKeysW)                                                                                                 \
    X(SQLForeignKeysW)                                                                                                 \
    X(SQLStatisticsW)                                                                                                  \
    X(SQLSpecialColumnsW)                                                                                              \
    X(SQLDriverConnect)

struct Api {
#define TB_ODBC_POINTER(name) decltype(&::name) name = nullptr;
    TB_ODBC_FUNCTIONS(TB_ODBC_POINTER)
#undef TB_ODBC_POINTER

    // From libodbcinst, optional: used to find which driver a DSN names
    // before connecting. Declared here rather than by including odbcinst.h,
    // whose UNICODE macros would rename it.
    using GetPrivateProfileString = int (*)(const char *section, const char *entry, const char *defaultValue,
                                            char *buffer, int bufferSize, const char *fileName);
    GetPrivateProfileString SQLGetPrivateProfileString = nullptr;
};

// The resolved functions. Only valid while Runtime::isInitialized().
const Api &api();
// The one environment handle (ODBC 3). Only valid while initialised.
SQLHENV environment();

// A value from the ODBC configuration as the driver manager sees it:
// fileName "ODBC.INI" for data sources, "ODBCINST.INI" for drivers. Empty
// when the entry is missing or libodbcinst could not be loaded.
QString privateProfileString(const QString &section, const QString &entry, const char *fileName);

// QString <-> SQLWCHAR without copying on the way in.
inline const SQLWCHAR *wide(const QString &text)
{
    return reinterpret_cast<const SQLWCHAR *>(text.utf16());
}
inline QString fromWide(const SQLWCHAR *text, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), length);
}

} // namespace odbc
