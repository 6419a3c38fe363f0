/*
 * Points the ODBC runtime at unusable libraries through an environment variable and checks that
 * loading fails and then recovers. A scoped guard unloads the runtime and sets the variable; at
 * the end of its block it restores the variable and loads again, so the later checks run with the
 * usual driver manager. The runtime is shared by the whole process, so these steps depend on their
 * order.
 */
#include "connectionobject.h"
#include "odbcruntime.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Puts TABLEBROWSER_ODBC_LIBRARY and the runtime back as they were, even
// when an assertion leaves the test early.
class LibraryOverride {
public:
    explicit LibraryOverride(const QByteArray &value)
    {
        if (qEnvironmentVariableIsSet(kName)) {
            previous_ = qgetenv(kName);
        }
        odbc::Runtime::finalize();
        qputenv(kName, value);
    }
    ~LibraryOverride()
    {
        odbc::Runtime::finalize();
        // An empty previous_ means the variable was not set at all, so it is removed rather than
        // left with an empty value.
        if (previous_) {
            qputenv(kName, *previous_);
        } else {
            qunsetenv(kName);
        }
        odbc::Runtime::initialize();
    }
    LibraryOverride(const LibraryOverride &) = delete;
    LibraryOverride &operator=(const LibraryOverride &) = delete;

private:
    static constexpr const char *kName = "TABLEBROWSER_ODBC_LIBRARY";
    std::optional<QByteArray> previous_;
};

} // namespace

TEST(RuntimeTest, MissingDriverManagerFailsObjectCreation)
{
    {
        LibraryOverride missing("/nonexistent/libodbc.so.2");
        EXPECT_EQ(odbc::Runtime::libraryName(), QStringLiteral("/nonexistent/libodbc.so.2"));
        EXPECT_FALSE(odbc::Runtime::initialize());
        EXPECT_FALSE(odbc::Runtime::isInitialized());
        try {
            odbc::ConnectionObject::create();
            ADD_FAILURE() << "create() succeeded without a runtime";
        } catch (const Exception &e) {
            EXPECT_STREQ(e.className(), "Exception");
            EXPECT_EQ(e.message(), QStringLiteral("Error creating object.  Please verify that the Microsoft Data "
                                                  "Access Components 2.1 (or later) have been properly installed"));
        }
    }
    // A library that loads but is no driver manager fails the same way.
    {
        LibraryOverride wrong("libc.so.6");
        EXPECT_FALSE(odbc::Runtime::initialize());
    }
    // The guard's destructor ignores what initialize() returns, so its reload is checked here.
    EXPECT_TRUE(odbc::Runtime::isInitialized());
    // The second finalize() finds nothing loaded and must be harmless; likewise a repeated
    // initialize() must still return true.
    odbc::Runtime::finalize();
    odbc::Runtime::finalize();
    EXPECT_FALSE(odbc::Runtime::isInitialized());
    EXPECT_TRUE(odbc::Runtime::initialize());
    EXPECT_TRUE(odbc::Runtime::initialize());
    EXPECT_NO_THROW(odbc::ConnectionObject::create());
}
