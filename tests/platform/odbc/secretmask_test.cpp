#include "secretmask.h"

#include <gtest/gtest.h>

using odbc::SecretMask;

namespace {

struct MaskCase {
    const char *text;
    const char *password;
    const char *user;
    const char *expected;
};

// Where the password stands as itself it is masked; where its text is the
// user's name (or part of it), the name stays readable.
const MaskCase kMaskCases[] = {
    {"Access denied for user 'root'@'localhost' (using password: YES)", "root", "root",
     "Access denied for user 'root'@'localhost' (using password: YES)"},
    {"Access denied for user 'rootadmin'@'localhost'", "root", "rootadmin",
     "Access denied for user 'rootadmin'@'localhost'"},
    {"user 'root' sent s3cret", "s3cret", "root", "user 'root' sent ***"},
    {"bad attributes DSN=x;UID=root;PWD=root;", "root", "root", "bad attributes DSN=x;UID=root;PWD=***;"},
    {"Password = {s3cret} refused for s3cret", "s3cret", "me", "Password = {***} refused for ***"},
    {"user 'root', password root", "root", "root", "user 'root', password root"},
    // Too short to mask without garbling ordinary words.
    {"the abc of it", "abc", "me", "the abc of it"},
};

TEST(SecretMask, MasksThePasswordOnlyInItsOwnPlace)
{
    for (const MaskCase &c : kMaskCases) {
        const SecretMask mask({QString::fromUtf8(c.password)}, {QString::fromUtf8(c.user), QStringLiteral("MysqlConn")});
        EXPECT_EQ(mask.apply(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
    }
}

} // namespace
