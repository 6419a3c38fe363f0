/*
 * Sorts an exception into a kind by rethrowing it and letting the order of the catch clauses
 * decide.
 */
#include "failure.h"

#include "exception.h"
#include "unbrokentext.h"

Failure Failure::of(std::exception_ptr error)
{
    Failure failure;
    try {
        // Needs a non-null pointer; rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        failure.kind = dynamic_cast<const EAbort *>(&e) ? Abort : Program;
        failure.className = QString::fromLatin1(e.className());
        failure.message = e.message();
        failure.raiseAddress = e.raiseAddress();
    } catch (const std::exception &) {
        failure.kind = Standard;
    } catch (...) {
        failure.kind = Unknown;
    }
    return failure;
}

// Without the leading :: the member would call itself.
QString Failure::withoutJoiners(const QString &text) { return ::withoutJoiners(text); }
