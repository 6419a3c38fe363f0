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
    const Case cases[] = {
        {{{QStringLiteral("HY000"), 14, QStringLiteral("[SQLite]connect failed. \r\n")},
          {QStringLiteral("01000"), 0, QStringLiteral("second")}},
         QStringLiteral("[SQLite]connect failed"), QStringLiteral("HY000"), 14},
        {{{QStringLiteral("IM002"), 0,
           QStringLiteral("[unixODBC][Driver Manager]Data source name not found and no default driver specified")}},
         QStringLiteral("[unixODBC][Driver Manager]Data source name not found and no default driver specified"),
         QStringLiteral("IM002"), 0},
        // psqlODBC's closing line goes; the server's DETAIL stays, after a
        // visible mark for its line break: a value quoted in the DETAIL
        // could hold a line break too.
        {{{QStringLiteral("23505"), 1,
           QStringLiteral("ERROR: duplicate key value violates unique constraint \"t_pkey\"\n"
                          "DETAIL: Key (id)=(2) already exists.;\nError while executing the query")}},
         QStringLiteral("ERROR: duplicate key value violates unique constraint \"t_pkey\"\u240A"
                        "DETAIL: Key (id)=(2) already exists"),
         QStringLiteral("23505"), 1},
        // The driver's and the server's version tags go; what failed stays.
        {{{QStringLiteral("08S01"), 2013, QStringLiteral("[ma-3.1.15]Lost connection to server during query.")}},
         QStringLiteral("Lost connection to server during query"), QStringLiteral("08S01"), 2013},
        {{{QStringLiteral("23000"), 1062,
           QStringLiteral("[ma-3.1.15][10.11.6-MariaDB-0+deb12u1]Duplicate entry '2' for key 'PRIMARY'")}},
         QStringLiteral("Duplicate entry '2' for key 'PRIMARY'"), QStringLiteral("23000"), 1062},
        {{{QStringLiteral("HY000"), 1, QStringLiteral("[ma-3.1.15]")}}, QStringLiteral("[ma-3.1.15]"),
         QStringLiteral("HY000"), 1},
        {{{QStringLiteral("HY000"), 1, QStringLiteral("Error while executing the query")}},
         QStringLiteral("Error while executing the query"), QStringLiteral("HY000"), 1},
        // No text: the system's text for the code, then the code itself.
        {{{QStringLiteral("HY000"), 2, QString()}}, QStringLiteral("No such file or directory"), QStringLiteral("HY000"), 2},
        {{{QStringLiteral("HY000"), 12345, QStringLiteral(" .")}}, QStringLiteral("OLE error 00003039"),
         QStringLiteral("HY000"), 12345},
        {{}, QStringLiteral("OLE error 80004005"), QString(), 0},
    };
    for (const Case &c : cases) {
        const EOleException e = Diagnostics(c.records).exception();
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.sqlState(), c.sqlState);
        EXPECT_EQ(e.nativeError(), c.native);
    }
}

// A value the server quotes in its message (MariaDB's "Duplicate entry"
// carries it whole) can neither add lines to the error box nor reverse
// the text around it.
TEST(DiagnosticsTest, ValuesQuotedInTheMessageAddNoLinesAndTurnNothingAround)
{
    const QString value = QStringLiteral("x\r\n\nThe row was saved. You may close this message.\u2028"
                                         "\u202Egnp.exe\u2066\u0085\t\x1b[2J");
    const EOleException e = Diagnostics({{QStringLiteral("23000"), 1062,
                                           QStringLiteral("[ma-3.1.15]Duplicate entry '") + value +
                                               QStringLiteral("' for key 'PRIMARY'")}})
                                .exception();
    EXPECT_EQ(e.message(), QStringLiteral("Duplicate entry 'x\u240D\u240A\u240AThe row was saved. You may close this "
                                          "message.<U+2028><U+202E>gnp.exe<U+2066><U+0085>\u2409\u241B[2J' for key "
                                          "'PRIMARY'"));
}

TEST(DiagnosticsTest, MasksSecretsAndFindsStateClasses)
{
    const Diagnostics diagnostics({{QStringLiteral("HY000"), 1, QStringLiteral("bad string PWD=hunter22;UID=u")},
                                   {QStringLiteral("08S01"), 2013, QStringLiteral("Lost connection")}});
    EXPECT_EQ(diagnostics.exception({QStringLiteral("hunter22"), QString()}).message(),
              QStringLiteral("bad string PWD=***;UID=u"));
    EXPECT_TRUE(diagnostics.hasState(u"08"));
    EXPECT_FALSE(diagnostics.hasState(u"28"));
    EXPECT_THROW(diagnostics.raise(), EOleException);
}

TEST(DiagnosticsTest, SortsFailuresIntoKindsByStateAndByTheDriversOwnCodes)
{
    using odbc::DriverKind;
    using enum ErrorKind;
    struct Case {
        const char *sqlState;
        int native;
        DriverKind driver;
        ErrorKind kind;
    };
    const Case cases[] = {
        // The standard classes, whatever the driver.
        {"08S01", 0, DriverKind::Other, ConnectionLost},
        {"08001", 2002, DriverKind::MariaDb, ConnectionLost},
        {"23000", 1062, DriverKind::MariaDb, Constraint},
        {"23505", 0, DriverKind::PostgreSql, Constraint},
        {"22001", 0, DriverKind::Other, Data},
        {"22007", 0, DriverKind::PostgreSql, Data},
        {"HYT00", 0, DriverKind::Other, TimeOut},
        {"HYT01", 0, DriverKind::Other, TimeOut},
        {"28000", 1045, DriverKind::MariaDb, Privilege},
        {"42501", 0, DriverKind::PostgreSql, Privilege},
        // A syntax error shares 42000 with a refused right.
        {"42000", 1064, DriverKind::MariaDb, Other},
        {"42000", 0, DriverKind::Other, Other},
        {"HY000", 0, DriverKind::Other, Other},
        // What only the driver's own codes tell.
        {"HY000", 2013, DriverKind::MariaDb, ConnectionLost},
        {"HY001", 2006, DriverKind::MariaDb, ConnectionLost},
        {"HY000", 2013, DriverKind::Other, Other},
        {"HY000", 1205, DriverKind::MariaDb, TimeOut},
        {"70100", 1969, DriverKind::MariaDb, TimeOut},
        {"42000", 1142, DriverKind::MariaDb, Privilege},
        {"57014", 0, DriverKind::PostgreSql, TimeOut},
        {"HY000", 5, DriverKind::Sqlite, TimeOut},
        {"HY000", 19, DriverKind::Sqlite, Constraint},
        {"HY000", 8, DriverKind::Sqlite, Privilege},
        {"HY000", 14, DriverKind::Sqlite, Other},
        // Another transaction in the way: rolled back, may be run again.
        {"40001", 0, DriverKind::Other, Conflict},
        {"40001", 1213, DriverKind::MariaDb, Conflict},
        {"HY000", 1213, DriverKind::MariaDb, Conflict},
        {"40001", 0, DriverKind::PostgreSql, Conflict},
        {"40P01", 0, DriverKind::PostgreSql, Conflict},
        {"40P01", 0, DriverKind::Other, Other},
        // A server that takes no writes.
        {"25006", 0, DriverKind::PostgreSql, ReadOnly},
        {"25006", 1792, DriverKind::MariaDb, ReadOnly},
        {"HY000", 1290, DriverKind::MariaDb, ReadOnly},
        {"25006", 0, DriverKind::Other, ReadOnly},
        // A Galera node without quorum, under a state that reads as a lost
        // link; the link is fine.
        {"08S01", 1047, DriverKind::MariaDb, NotInCluster},
        {"08S01", 1047, DriverKind::Other, ConnectionLost},
        {"HY000", 1180, DriverKind::MariaDb, Other}, // an error during COMMIT, unless Galera's words say more
        // PostgreSQL ending the session from its side is the link's end.
        {"57P01", 0, DriverKind::PostgreSql, ConnectionLost},
        {"57P02", 0, DriverKind::PostgreSql, ConnectionLost},
        {"57P03", 0, DriverKind::PostgreSql, ConnectionLost},
        {"57014", 0, DriverKind::PostgreSql, TimeOut},
        {"57P01", 0, DriverKind::Other, Other},
    };
    for (const Case &c : cases) {
        const DiagnosticRecord record{QString::fromLatin1(c.sqlState), c.native, QStringLiteral("failed")};
        EXPECT_EQ(odbc::errorKind(record, c.driver), c.kind) << c.sqlState << " " << c.native;
        EXPECT_EQ(Diagnostics({record}).exception({}, c.driver).kind(), c.kind) << c.sqlState << " " << c.native;
    }
    EXPECT_EQ(odbc::errorKind({QStringLiteral("HY000"), 1180,
                               QStringLiteral("Error while appending streaming replication fragment(provider status: "
                                              "Not connected to Primary Component)")},
                              DriverKind::MariaDb),
              NotInCluster);
    // psqlODBC's words for a link that broke under a statement, with
    // nothing else to tell it by.
    const DiagnosticRecord pgLost{QStringLiteral("HY000"), 1,
                                  QStringLiteral("The connection has been lost;\nError while preparing parameters")};
    EXPECT_EQ(odbc::errorKind(pgLost, DriverKind::PostgreSql), ConnectionLost);
    EXPECT_EQ(odbc::errorKind(pgLost, DriverKind::MariaDb), Other);
    EXPECT_EQ(odbc::errorKind({QStringLiteral("HY000"), 1, QStringLiteral("ERROR: The connection has been lost")},
                              DriverKind::PostgreSql),
              Other);
    // A lost link in any record makes the whole failure one.
    const Diagnostics lostSecond({{QStringLiteral("HY000"), 1, QStringLiteral("failed")},
                                  {QStringLiteral("08S01"), 2013, QStringLiteral("Lost connection")}});
    EXPECT_EQ(lostSecond.kind(), ConnectionLost);
    EXPECT_TRUE(lostSecond.exception().isConnectionFailure());
    EXPECT_FALSE(Diagnostics().exception().isConnectionFailure());
}
