#pragma once

#include <QString>

#include <cstddef>
#include <functional>

namespace odbc {

// How far an open has got in reading its result, for a user interface that
// shows it: this layer knows no widgets, the application installs a handler.
// The handler is told 0 rows when the open begins, then the rows read so
// far after every block of up to a thousand rows (a few thousand times a
// second at most, so it must be cheap and decide for itself when to show
// anything), and once `done` when the open ends, however it ends, before
// the caller sees its result or its error.
// Main thread only.
class OpenProgress {
public:
    // `table`: what is being opened (the result's base table, or the
    // command's text when there is none).
    using Handler = std::function<void(const QString &table, std::size_t rows, std::size_t expectedRows, bool done)>;

    explicit OpenProgress(QString table);
    ~OpenProgress();
    OpenProgress(const OpenProgress &) = delete;
    OpenProgress &operator=(const OpenProgress &) = delete;

    void setTable(const QString &table) { table_ = table; }
    // The rows the result holds when the driver says so up front; 0: unknown.
    void setExpectedRows(std::size_t rows) noexcept { expected_ = rows; }
    // Throws EAbort when opening has been cancelled (Runtime::cancelOpening),
    // as does the constructor.
    void rowsRead(std::size_t rows);

    // Replaces the handler; none: nothing is told.
    static void setHandler(Handler handler);

private:
    QString table_;
    std::size_t expected_ = 0;
    std::size_t rows_ = 0;
};

} // namespace odbc
