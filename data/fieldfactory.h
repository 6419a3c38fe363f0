#pragma once

#include "field.h"
#include "recordset.h"

#include <memory>
#include <vector>

// Fields for the columns of an opened result.

// The kind of field a column gets: ftUnknown, which gets no field, for a
// type code the recordset does not give its columns.
TFieldType fieldTypeForColumn(const odbc::ColumnInfo &column);

// An unnamed field of the given kind; nullptr for ftUnknown and ftDataSet.
std::unique_ptr<TField> createField(TFieldType type, TFieldOwner *owner, const FieldFormats &formats = {});

// One field per column, in column order, leaving out unknown types and
// row-identifier columns. Each field gets its name (a missing
// or repeated name made unique by "%s_%d" / "COLUMN%d", names compared
// without regard to case), its fieldNo (the column's index in `columns`),
// its index in the returned list, size, precision and read-only flag.
// `formats` is captured by every field: the system's formats at the moment
// the dataset opens.
std::vector<std::unique_ptr<TField>> createFields(TFieldOwner *owner, const std::vector<odbc::ColumnInfo> &columns,
                                                  const FieldFormats &formats = {});
