#include "openprogress.h"

#include "odbcruntime.h"

#include <QtGlobal>

#include <exception>
#include <utility>

namespace odbc {

namespace {

OpenProgress::Handler &handler()
{
    static OpenProgress::Handler theHandler;
    return theHandler;
}

void tell(const QString &table, std::size_t rows, std::size_t expected, bool done) noexcept
{
    if (!handler()) {
        return;
    }
    // Showing progress must never turn an open into a failure, nor escape
    // the destructor that runs while the open's own error is on its way.
    try {
        handler()(table, rows, expected, done);
    } catch (const std::exception &e) {
        qWarning("open progress failed: %s", e.what());
    } catch (...) {
        qWarning("open progress failed");
    }
}

} // namespace

OpenProgress::OpenProgress(QString table) : table_(std::move(table))
{
    Runtime::checkOpeningCancelled();
    // The handler's clock starts here: a driver may spend most of the open
    // in executing the statement, before the first row comes.
    tell(table_, 0, 0, false);
}

OpenProgress::~OpenProgress()
{
    tell(table_, rows_, expected_, true);
}

void OpenProgress::rowsRead(std::size_t rows)
{
    rows_ = rows;
    tell(table_, rows, expected_, false);
    Runtime::checkOpeningCancelled();
}

void OpenProgress::setHandler(Handler newHandler)
{
    handler() = std::move(newHandler);
}

} // namespace odbc
