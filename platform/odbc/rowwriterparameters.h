#pragma once

#ifndef TB_ODBC_INTERNAL
#error "rowwriterparameters.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include "columnstore.h"
#include "odbcapi.h"
#include "recordsetschema.h"
#include "variant.h"

#include <cstddef>
#include <vector>

namespace odbc {

// The values of one statement's parameter markers, in order, each with the
// C type that holds it and the SQL type of the column it meets. Bound only
// once all are added, so no buffer moves after binding.
class RowWriterParameters {
public:
    // A value as the recordset holds it, bit for bit, for a WHERE clause:
    // no conversion on our side can make it differ from what was read.
    // The value must not be null (the clause says IS NULL instead).
    void addStored(const ColumnStore &store, std::size_t row, int column, const RecordsetColumn &target);
    // A value the program sets; the driver converts it to the column's
    // type and reports a value that does not fit.
    void addValue(const Variant &value, const RecordsetColumn &target);
    void addInteger(long long value);

    // Throws EOleException.
    void bind(SQLHSTMT statement);

    // About how many bytes the values take on their way to the server,
    // text counted in UTF-8, with some for each value's framing.
    std::size_t wireBytes() const;

private:
    struct Parameter {
        SQLSMALLINT cType = SQL_C_CHAR;
        SQLSMALLINT sqlType = SQL_VARCHAR;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        std::vector<char> data;
        SQLLEN indicator = 0;
    };
    template <typename T>
    void addFixed(SQLSMALLINT cType, SQLSMALLINT sqlType, const T &value, SQLULEN size = 0, SQLSMALLINT digits = 0);
    // A NULL of the target's type.
    void addNull(const RecordsetColumn &target);
    void addText(const QString &text, SQLSMALLINT sqlType);
    void addLatin1(std::string_view text, SQLSMALLINT sqlType, SQLSMALLINT digits);
    void addBinary(std::string_view bytes, SQLSMALLINT sqlType);
    void addTimestamp(const TimestampParts &t, SQLSMALLINT sqlType);
    // A bit field's bytes as the unsigned number they spell; false, and
    // nothing added, when they are too many for one.
    bool addBitNumber(std::string_view bytes);

    std::vector<Parameter> parameters_;
};

} // namespace odbc
