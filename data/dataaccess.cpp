/*
 * Forwards each call directly to the runtime, the open-progress holder or the connect-wait holder
 * of the layer below. It keeps no state of its own, and handlers are moved on to the class that
 * calls them.
 */
#include "dataaccess.h"

#include "connectwait.h"
#include "odbcruntime.h"
#include "openprogress.h"

#include <utility>

bool DataAccess::startRuntime() { return odbc::Runtime::initialize(); }

void DataAccess::stopRuntime() { odbc::Runtime::finalize(); }

void DataAccess::setOpenProgressHandler(OpenProgressHandler handler)
{
    odbc::OpenProgress::setHandler(std::move(handler));
}

void DataAccess::setConnectRunner(ConnectRunner runner)
{
    odbc::ConnectWait::setRunner(std::move(runner));
}

void DataAccess::cancelStatements() noexcept
{
    odbc::Runtime::cancelStatements();
}

void DataAccess::holdFreedMemory(bool hold) { odbc::Runtime::holdFreedMemory(hold); }

void DataAccess::cancelOpening() noexcept
{
    odbc::Runtime::cancelOpening();
}
