#include "busyscope.h"

#include <QtGlobal>

#include <exception>
#include <utility>

namespace {

BusyScope::Handler &handler()
{
    static BusyScope::Handler theHandler;
    return theHandler;
}

int depth = 0;

void tell(bool busy) noexcept
{
    if (!handler()) {
        return;
    }
    // A failing indicator must not turn a database call into a failure, nor
    // escape a destructor that runs while an exception is on its way.
    try {
        handler()(busy);
    } catch (const std::exception &e) {
        qWarning("busy indicator failed: %s", e.what());
    } catch (...) {
        qWarning("busy indicator failed");
    }
}

} // namespace

BusyScope::BusyScope()
{
    if (depth++ == 0) {
        tell(true);
    }
}

BusyScope::~BusyScope()
{
    if (--depth == 0) {
        tell(false);
    }
}

void BusyScope::setHandler(Handler newHandler)
{
    if (depth > 0) {
        tell(false);
    }
    handler() = std::move(newHandler);
    if (depth > 0) {
        tell(true);
    }
}

bool BusyScope::active() noexcept { return depth > 0; }
