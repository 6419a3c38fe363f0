/*
 * Hands a call to one process-wide replaceable runner, or makes it directly while none is set.
 */
#include "connectwait.h"

#include <utility>

namespace odbc {

namespace {

ConnectWait::Runner &runner()
{
    static ConnectWait::Runner theRunner;
    return theRunner;
}

} // namespace

void ConnectWait::setRunner(Runner newRunner)
{
    runner() = std::move(newRunner);
}

void ConnectWait::run(const QString &target, const std::function<void()> &call)
{
    if (runner()) {
        // Whether and when `call` happens is now up to the runner.
        runner()(target, call);
    } else {
        call();
    }
}

} // namespace odbc
