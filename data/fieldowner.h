#pragma once

#include "variant.h"

class TField;

// What a field needs of the dataset that created it. The dataset keeps the
// values of the rows in its record window; fields only convert.
class TFieldOwner {
public:
    virtual ~TFieldOwner() = default;
    // The field's value in a row of the record window (0-based), or in the
    // current row when `windowRow` is -1. Read lazily from the recordset and
    // kept with the row; an edited row gives its edited value.
    virtual Variant fieldValue(const TField &field, int windowRow) const = 0;
    // Stores a converted value into the current row: fails with "Dataset
    // not in edit or insert mode" outside those states and with "Field '%s'
    // cannot be modified" for a read-only field; otherwise adds the field to
    // the row's modified list, sets modified and sends a record change.
    virtual void setFieldValue(TField &field, const Variant &value) = 0;
    // A display property (width, position) changed: layout change.
    virtual void fieldLayoutChanged(TField &field) = 0;
};
