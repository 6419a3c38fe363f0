#pragma once

#include "variant.h"

#include <cstdint>

// A row's identity in an open result; it stays the same row while other
// rows come and go.
using TBookmark = std::uint32_t;

// What the record window needs of a result: a current row that can be put
// on a row by bookmark or position, stepped both ways, and read. The
// dataset's result implements it; the window's tests use a list in memory.
//
// Only the move functions change where the cursor stands; the rest read.
class TRecordCursor {
public:
    virtual ~TRecordCursor() = default;

    // An empty result stands at its beginning and at its end at once.
    virtual void moveFirst() = 0;
    virtual void moveLast() = 0;
    virtual void moveNext() = 0;              // past the last row: at the end
    virtual void movePrior() = 0;             // before the first row: at the beginning
    virtual void moveTo(TBookmark row) = 0;   // throws when the row is gone
    virtual void moveToPosition(int position) = 0; // 1-based; throws outside the rows
    virtual bool atBegin() const = 0;
    virtual bool atEnd() const = 0;

    // Of the current row.
    virtual TBookmark bookmark() const = 0;
    virtual int position() const = 0; // 1-based

    virtual int columnCount() const = 0;
    // Any row's value, without moving.
    virtual Variant value(TBookmark row, int column) const = 0;
};
