#pragma once

#ifndef TB_PLATFORM_INTERNAL
#error "recordsetprivate.h is private to platform/: use the public headers in platform/include"
#endif

// Private to platform/.

#include "columnstore.h"
#include "recordset.h"
#include "recordsetorder.h"
#include "recordsetschema.h"

#include <map>
#include <optional>

namespace odbc {

class ConnectionObject;

class RecordsetPrivate {
public:
    // A statement's result as read from the database, not yet shown.
    struct Result {
        RecordsetSchema schema;
        ColumnStore store;
    };

    void open(Command &command);
    void close() noexcept;
    bool isOpen() const noexcept { return open_; }
    bool supports(CursorOptionEnum option) const;
    const std::vector<ColumnInfo> &columns() const;

    bool bof() const;
    bool eof() const;
    void moveFirst();
    void moveLast();
    void moveNext();
    void movePrevious();
    int recordCount() const;
    int absolutePosition() const;
    void setAbsolutePosition(int position);
    Bookmark bookmark() const;
    void setBookmark(Bookmark bookmark);
    Variant value(int index) const;
    Variant valueAt(Bookmark row, int index) const;

    void addNew();
    void setValue(int index, const Variant &value);
    EditModeEnum editMode() const noexcept { return editMode_; }
    void update();
    void cancelUpdate() noexcept;
    void deleteCurrent();
    void resync();
    void requery();

private:
    enum class Place { Bof, Row, Eof };

    // Runs `work` against the database. On failure, once every statement
    // handle and transaction of the work is gone, lets the connection
    // object find out whether the link died, then passes the error on.
    template <typename Work>
    auto onDatabase(Work &&work) -> decltype(work());
    void ensureConnected();
    std::optional<Result> load();
    void adopt(Result &&result);
    void placeOnPosition(std::size_t position);
    void requireOpen() const;
    void requireColumn(int index) const;
    void requireCurrent() const;
    void requireIdle() const;
    void requireWritable() const;
    // Appends the row `base` (or an empty one) with `changes` applied, as
    // the values written when the row cannot be read back.
    void appendWritten(std::optional<std::size_t> base, const std::map<int, Variant> &changes);

    ConnectionObject *connection_ = nullptr;
    CommandTypeEnum commandType_ = adCmdText;
    QString commandText_;
    int timeout_ = 30;

    bool open_ = false;
    RecordsetSchema schema_;
    ColumnStore store_;
    RecordsetOrder order_;
    Place place_ = Place::Bof;
    Bookmark current_ = 0;

    EditModeEnum editMode_ = adEditNone;
    Bookmark editRow_ = 0;
    std::map<int, Variant> pending_;
};

} // namespace odbc
