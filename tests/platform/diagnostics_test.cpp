/*
 * Turns lists of ODBC diagnostic records into an exception and checks its message, SQLSTATE and
 * native code. The first record supplies all three; the message is cleaned of its tail and of
 * given secrets, while a search for a state looks through the later records too.
 */
#include "diagnostics.h"

#include <gtest/gtest.h>

using odbc::DiagnosticRecord;
using odbc::Diagnostics;

TEST(DiagnosticsTest, FormsTheErrorFromTheFirstRecord)
{
    struct Case {
        std::vector<DiagnosticRecord> records;
        QString message;
        QString sqlState;
        int native;
    };
    // Line ends, spaces and the full stop at the end go. The closing line about executing the
    // query goes only when other text stands before it; alone, it is the message.
    const Case cases[] = {
        {{{QStringLiteral("HY000"), 14, QStringLiteral("[SQLite]connect failed. \r\n")},
          {QStringLiteral("01000"), 0, QStringLiteral("second")}},
         QStringLiteral("[SQLite]connect failed"), QStringLiteral("HY000"), 14},
        {{{QStringLiteral("IM002"), 0,
           QStringLiteral("[unixODBC][Driver Manager]Data source name not found and no default driver specified")}},
         QStringLiteral("[unixODBC][Driver Manager]Data source name not found and no default driver specified"),
         QStringLiteral("IM002"), 0},
        // psqlODBC's closing line goes; the server's DETAIL stays.
        {{{QStringLiteral("23505"), 1,
           QStringLiteral("ERROR: duplicate key value violates unique constraint \"t_pkey\"\n"
                          "DETAIL: Key (id)=(2) already exists.;\nError while executing the query")}},
         QStringLiteral("ERROR: duplicate key value violates unique constraint \"t_pkey\"\n"
                        "DETAIL: Key (id)=(2) already exists"),
         QStringLiteral("23505"), 1},
        {{{QStringLiteral("HY000"), 1, QStringLiteral("Error while executing the query")}},
         QStringLiteral("Error while executing the query"), QStringLiteral("HY000"), 1},
        // No text: the system's text for the code, then the code itself.
        {{{QStringLiteral("HY000"), 2, QString()}}, QStringLiteral("No such file or directory"), QStringLiteral("HY000"), 2},
        {{{QStringLiteral("HY000"), 12345, QStringLiteral(" .")}}, QStringLiteral("OLE error 00003039"),
         QStringLiteral("HY000"), 12345},
        {{}, QStringLiteral("OLE error 80004005"), QString(), 0},
    };
    // Native code 12345 is 3039 in hexadecimal, printed with eight digits; its text " ." trims to
    // nothing, so the code has to stand in. With no records at all the state is empty and the
    // native code 0.
    for (const Case &c : cases) {
        const EOleException e = Diagnostics(c.records).exception();
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.sqlState(), c.sqlState);
        EXPECT_EQ(e.nativeError(), c.native);
    }
}

TEST(DiagnosticsTest, MasksSecretsAndFindsStateClasses)
{
    const Diagnostics diagnostics({{QStringLiteral("HY000"), 1, QStringLiteral("bad string PWD=hunter22;UID=u")},
                                   {QStringLiteral("08S01"), 2013, QStringLiteral("Lost connection")}});
    // The null secret must leave the message as it is, since an empty search text would match
    // everywhere.
    EXPECT_EQ(diagnostics.exception({QStringLiteral("hunter22"), QString()}).message(),
              QStringLiteral("bad string PWD=***;UID=u"));
    // 08 is the class of 08S01, which only the second record has.
    EXPECT_TRUE(diagnostics.hasState(u"08"));
    EXPECT_FALSE(diagnostics.hasState(u"28"));
    EXPECT_THROW(diagnostics.raise(), EOleException);
}
