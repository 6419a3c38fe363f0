#pragma once

#ifndef TB_ODBC_INTERNAL
#error "odbchandle.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include "diagnostics.h"
#include "odbcapi.h"

#include <utility>

namespace odbc {

// Owns one ODBC handle and frees it when it goes out of scope. The
// destructor never throws: a failing free is ignored, since nothing
// useful can be done about it during unwinding.
template <SQLSMALLINT Type>
class OdbcHandle {
public:
    OdbcHandle() = default;
    explicit OdbcHandle(SQLHANDLE handle) noexcept : handle_(handle) {}
    ~OdbcHandle() { reset(); }

    OdbcHandle(const OdbcHandle &) = delete;
    OdbcHandle &operator=(const OdbcHandle &) = delete;
    OdbcHandle(OdbcHandle &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    OdbcHandle &operator=(OdbcHandle &&other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }

    SQLHANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != SQL_NULL_HANDLE; }
    SQLHANDLE release() noexcept { return std::exchange(handle_, nullptr); }

    void reset() noexcept
    {
        SQLHANDLE handle = std::exchange(handle_, nullptr);
        // After Runtime::finalize the functions are gone; the handle went
        // with the environment anyway.
        if (handle == SQL_NULL_HANDLE || !api().SQLFreeHandle) {
            return;
        }
        if constexpr (Type == SQL_HANDLE_DBC) {
            // A connected handle cannot be freed. Disconnecting fails while a
            // transaction is open, so roll that back and try once more. On a
            // handle that never connected these calls merely fail.
            if (api().SQLDisconnect(handle) == SQL_ERROR) {
                api().SQLEndTran(SQL_HANDLE_DBC, handle, SQL_ROLLBACK);
                api().SQLDisconnect(handle);
            }
        }
        api().SQLFreeHandle(Type, handle);
    }

private:
    SQLHANDLE handle_ = nullptr;
};

using EnvironmentHandle = OdbcHandle<SQL_HANDLE_ENV>;
using ConnectionHandle = OdbcHandle<SQL_HANDLE_DBC>;
using StatementHandle = OdbcHandle<SQL_HANDLE_STMT>;

// Allocates a handle of `Type` under `parent` (the environment for a
// connection, a connection for a statement). Throws EOleException with the
// parent's diagnostics on failure.
template <SQLSMALLINT Type>
OdbcHandle<Type> allocateHandle(SQLHANDLE parent)
{
    static_assert(Type == SQL_HANDLE_DBC || Type == SQL_HANDLE_STMT);
    constexpr SQLSMALLINT parentType = Type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC;
    SQLHANDLE handle = SQL_NULL_HANDLE;
    const SQLRETURN rc = api().SQLAllocHandle(Type, parent, &handle);
    if (!SQL_SUCCEEDED(rc)) {
        Diagnostics::read(parentType, parent).raise();
    }
    return OdbcHandle<Type>(handle);
}

} // namespace odbc
