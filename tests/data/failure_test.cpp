/*
 * Throws and recaptures one exception per table row, passes it to Failure::of and compares the
 * resulting kind, class name and message with that row.
 */
#include "exception.h"
#include "failure.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

template <class E>
std::exception_ptr raised(E error)
{
    try {
        // Throws a copy with static type E, so the handler sees the exact class named at the call.
        throw error;
    } catch (...) {
        return std::current_exception();
    }
}

// The application decides from the kind alone whether to stay silent, show
// the message, or show the report; a wrong kind shows the wrong box.
TEST(Failure, KindsAndWhatTheProgramsOwnFailuresCarry)
{
    struct Case {
        std::exception_ptr error;
        Failure::Kind kind;
        const char *className;
        const char *message;
    };
    // The what() text of the standard exception is not carried over: "x" must give an empty
    // message.
    const Case cases[] = {
        {raised(EAbort(QStringLiteral("stopped"))), Failure::Abort, "EAbort", "stopped"},
        {raised(EDatabaseError(QStringLiteral("Field 'qty' must have a value"))), Failure::Program, "EDatabaseError",
         "Field 'qty' must have a value"},
        {raised(EOleException(QStringLiteral("Lock wait timeout exceeded"), QStringLiteral("HY000"))),
         Failure::Program, "EOleException", "Lock wait timeout exceeded"},
        {raised(std::runtime_error("x")), Failure::Standard, "", ""},
        {raised(42), Failure::Unknown, "", ""},
    };
    for (const Case &c : cases) {
        const Failure f = Failure::of(c.error);
        EXPECT_EQ(f.kind, c.kind) << c.className;
        EXPECT_EQ(f.className, QString::fromLatin1(c.className));
        EXPECT_EQ(f.message, QString::fromUtf8(c.message));
        // The address itself varies between runs, so its presence alone is compared, and in both
        // directions.
        EXPECT_EQ(f.isProgramFailure(), f.raiseAddress != nullptr) << c.className;
    }
}

} // namespace
