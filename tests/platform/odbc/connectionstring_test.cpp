/*
 * Runs tables of connection strings through the ADO and ODBC splitters, the ADO-to-ODBC
 * translation, the per-driver adaptation and the ODBC writer, and compares the attributes, text or
 * error messages that come out. The path under test leads from fromAdo to an attribute list, which
 * DriverProfile::adapt changes in place, and on to toOdbc, which writes it by a quoting rule. An
 * exception can come from the first step or from the last, so the tests of messages look at both.
 * Two helpers turn attribute lists and exceptions into plain strings, so that a table row can hold
 * its expected result as text. The tests share no state, and the EXPECT macros let a loop go on to
 * the next row after a mismatch.
 */
#include "connectionobject.h"
#include "connectionstring.h"
#include "driverprofile.h"
#include "exception.h"

#include <gtest/gtest.h>

#include <vector>

using odbc::ConnectionAttribute;
using odbc::ConnectionString;
using odbc::DriverKind;
using odbc::DriverProfile;
using odbc::OdbcQuoting;
using Attributes = std::vector<ConnectionAttribute>;

namespace {

// Writes the attributes in list order, so a comparison checks order and key spelling as well as
// values. The angle brackets make empty values and outer blanks visible: a key "a" with an empty
// value gives "a=<>", and an empty list gives an empty string.
QString render(const Attributes &attributes)
{
    QStringList parts;
    for (const ConnectionAttribute &a : attributes) {
        parts << a.key + QLatin1Char('=') + QLatin1Char('<') + a.value + QLatin1Char('>');
    }
    return parts.join(QLatin1Char(' '));
}

// Returns the message of the Exception that fromAdo throws, or an empty string if the text is
// accepted. toOdbc is not called here, so a refusal that comes only when the string is written
// also shows up as an empty result.
QString adoError(const QString &text)
{
    try {
        ConnectionString::fromAdo(text);
    } catch (const EOleException &) {
        // This clause stands before the general one so that an EOleException is not reported by
        // its own message. The fixed text holds none of the expected parts, so a wrong exception
        // type fails the test that called.
        return QStringLiteral("unexpected EOleException");
    } catch (const Exception &e) {
        return e.message();
    }
    return {};
}

} // namespace

// A quote opens a quoted value only as the first character after '=' and its blanks; in "a=x"y" it
// is plain text. Inside quotes the same quote doubled stands for one, and the other kind needs no
// doubling: 'it''s' and "it's" both give it's. Only the first '=' divides key from value, so
// "a=b=c" gives "b=c". Blanks around keys and unquoted values are dropped.
TEST(ConnectionStringTest, SplitsAdoSyntax)
{
    struct Case {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        {"", ""},
        {"a=1", "a=<1>"},
        {"  Data Source  =  x y  ;", "Data Source=<x y>"},
        {";;a=1;;b=2;", "a=<1> b=<2>"},
        {"a=\"x;y=z\"", "a=<x;y=z>"},
        {"a='it''s'", "a=<it's>"},
        {"a=\"say \"\"hi\"\"\"", "a=<say \"hi\">"},
        {"a=\"it's\"", "a=<it's>"},
        {"a='\"'", "a=<\">"},
        {"a=\"\"", "a=<>"},
        {"a=\"x\"  ; b=2", "a=<x> b=<2>"},
        {"a=x\"y", "a=<x\"y>"},
        {"a=b=c", "a=<b=c>"},
        {"a=", "a=<>"},
        {"A=1;a=2", "A=<2>"},  // a later duplicate replaces, case-insensitively
        {"a=1;b=2;a=3", "a=<3> b=<2>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(render(ConnectionString::splitAdo(QString::fromUtf8(c.text))), QString::fromUtf8(c.expected))
            << c.text;
    }
}

// Braces take the place of quotes here, and only '}' is doubled inside them. In "{}}}" the first
// brace opens, the next two give one '}' and the last closes, so the value is "}". A '{' inside is
// plain text, as is a '}' in a value that does not start with '{'. Duplicates go the opposite way
// from the ADO splitter: the first value stays, not the last.
TEST(ConnectionStringTest, SplitsOdbcSyntax)
{
    struct Case {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        {"DRIVER=SQLite3;Database=/tmp/x.db", "DRIVER=<SQLite3> Database=</tmp/x.db>"},
        {"DRIVER={MariaDB};PWD={a;b}", "DRIVER=<MariaDB> PWD=<a;b>"},
        {"PWD={a}}b{c}", "PWD=<a}b{c>"},
        {"PWD={}}}", "PWD=<}>"},
        {"PWD={}", "PWD=<>"},
        {"PWD={x} ;UID=u", "PWD=<x> UID=<u>"},
        {" ;; A = 1 ;", "A=<1>"},
        {"a=x}y", "a=<x}y>"},
        {"DSN=a;dsn=b", "DSN=<a>"},  // the first occurrence counts
    };
    for (const Case &c : cases) {
        EXPECT_EQ(render(ConnectionString::splitOdbc(QString::fromUtf8(c.text))), QString::fromUtf8(c.expected))
            << c.text;
    }
}

// Data Source, User ID, Password and Initial Catalog become DSN, UID, PWD and DATABASE, while
// Provider and Persist Security Info leave no attribute. Extended Properties is split by the ODBC
// rules and merged in. In the synonym row the outer User ID removes both UID and USER, and the new
// UID comes after SERVER instead of in the old place. An empty Password still gives an empty PWD,
// unlike an empty Data Source, which gives way to the inner DSN.
TEST(ConnectionStringTest, TranslatesAdoKeys)
{
    struct Case {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        {"Provider=MSDASQL.1;Data Source=TbTest;User ID=root;Password=\"\"", "DSN=<TbTest> UID=<root> PWD=<>"},
        {"provider=msdasql;data source=x", "DSN=<x>"},
        {"Data Source=x;Initial Catalog=db;Persist Security Info=False", "DSN=<x> DATABASE=<db>"},
        {"Extended Properties=\"DRIVER=SQLite3;Database=/tmp/a.db\"", "DRIVER=<SQLite3> Database=</tmp/a.db>"},
        // Keys of their own win over Extended Properties, synonyms included.
        {"Extended Properties='DSN=a;UID=u;USER=v;PASSWORD=p;SERVER=s';Data Source=b;User ID=w;Password=q",
         "DSN=<b> SERVER=<s> UID=<w> PWD=<q>"},
        {"Extended Properties='DRIVER=SQLite3;DSN=a'", "DRIVER=<SQLite3> DSN=<a>"},
        // An empty Data Source leaves the one in Extended Properties.
        {"Data Source=;Extended Properties='DSN=a'", "DSN=<a>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(render(ConnectionString::fromAdo(QString::fromUtf8(c.text)).attributes()),
                  QString::fromUtf8(c.expected))
            << c.text;
    }
}

// Mode names match in any letter case, names joined by '|' are combined bit by bit, and a plain
// number is taken as it is.
TEST(ConnectionStringTest, ReadsMode)
{
    struct Case {
        const char *text;
        int mode;
    };
    const Case cases[] = {
        {"Mode=Read", odbc::adModeRead},
        {"Mode=readwrite", odbc::adModeReadWrite},
        {"Mode=Write", odbc::adModeWrite},
        {"Mode=Read|Share Deny None", odbc::adModeRead | odbc::adModeShareDenyNone},
        {"Mode=Share Exclusive", odbc::adModeShareExclusive},
        {"Mode=3", 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ConnectionString::fromAdo(QString::fromUtf8(c.text)).mode(), c.mode) << c.text;
    }
    // A missing Mode must stay distinguishable from a mode number, so the result is empty instead
    // of a default.
    EXPECT_FALSE(ConnectionString::fromAdo(QStringLiteral("Data Source=x")).mode().has_value());
}

// Positions count characters from 1: in Password="s3cret;x the quote follows eight letters and
// '=', so it is at 10. Errors inside Extended Properties count from the start of the inner text,
// which is why the '{' after "PWD=" is at 5. An entry without '=' is reported by its position
// alone, since its text could be part of a secret.
TEST(ConnectionStringTest, RejectsMalformedStringsWithoutShowingValues)
{
    struct Case {
        const char *text;
        const char *expectedPart;
    };
    const Case cases[] = {
        {"Password=\"s3cret;x", "the quoted value of 'Password' opened at position 10 is not closed"},
        {"Password='s3cret' x;", "unexpected text after the quoted value of 'Password' at position 19"},
        {"Data Source=x;s3cret", "the entry at position 15 has no '='"},
        {"Data Source=x; =s3cret", "keyword missing before '=' at position 16"},
        {"Password='s3cret';Foo=s3cret", "the keyword 'Foo' is not supported"},
        {"Provider=SQLOLEDB.1;Password=s3cret", "Provider 'SQLOLEDB.1' cannot be found. It may not be properly installed"},
        {"Mode=Sometimes", "'Sometimes' is not a valid Mode"},
        {"Extended Properties='PWD={s3cret'", "Extended Properties: the '{' of 'PWD' at position 5 is not closed"},
        {"Extended Properties='PWD={s3cret}x'", "unexpected text after the quoted value of 'PWD'"},
        {"Extended Properties='PWD={a};s3cret'", "Extended Properties: the entry at position 9 has no '='"},
        {"Extended Properties='A{b=1'", "the keyword 'A{b' has a character that is not allowed"},
        // The setting's own text shows its control characters as marks.
        {"Extended Properties='A\nB=1'", "the keyword 'A\u240AB' has a character that is not allowed"},
        {"Unknown\u202E=1", "the keyword 'Unknown<U+202E>' is not supported"},
    };
    for (const Case &c : cases) {
        const QString message = adoError(QString::fromUtf8(c.text));
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.expectedPart))) << c.text << "\n  got: " << message.toStdString();
        // Each row with a secret spells it the same way, so this one search covers values, stray
        // entries and text after a closing quote. A new row should use the same word, or this
        // check does not cover it.
        EXPECT_FALSE(message.contains(QLatin1String("s3cret"))) << c.text;
    }
    // The name check is reached through toOdbc, which adoError does not call, so it has its own
    // try block. ADD_FAILURE reports the case where nothing is thrown, which would otherwise pass
    // unnoticed. The line feed appears in the message as its visible symbol, U+240A.
    try {
        ConnectionString::fromAdo(QStringLiteral("Data Source=x\ny")).toOdbc(OdbcQuoting::Braces);
        ADD_FAILURE() << "a data source name with a line break was taken";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("The data source name 'x\u240Ay' has a character")))
            << e.message().toStdString();
    }
}

// A password written without quotes ends at the first ';': whatever follows
// may be the rest of it, so no message shows a key, a value or a position
// after it. Each case's text holds the password "Tr0ub4dor;Horse..." cut
// by the parser.
TEST(ConnectionStringTest, ShowsNothingThatFollowsAnUnquotedPassword)
{
    struct Case {
        const char *text;
        const char *expectedPart;
    };
    // The rows reach the same rule by different ways: the outer string, a quoted Extended
    // Properties with its inner PWD, and an unquoted Extended Properties. In the last, the outer
    // splitter cuts at ';', so Horse=Battery is an outer entry although the password stood in the
    // inner text; it must still count as following the password.
    const Case cases[] = {
        {"Password=Tr0ub4dor;Horse=Battery;Staple=1", "an entry after the password has a keyword that is not supported"},
        {"PASSWORD = Tr0ub4dor ;Horse=Battery", "a password that holds ';' must be quoted"},
        {"Password=Tr0ub4dor;Horse", "the entry has no '='"},
        {"Password=Tr0ub4dor;Horse='Battery", "the quoted value of an entry after the password opened is not closed"},
        {"Password=Tr0ub4dor;Horse='Battery'Staple", "unexpected text after the quoted value of an entry after"},
        {"Password=Tr0ub4dor;Mode=HorseBattery", "the Mode after the password is not valid"},
        {"Password=Tr0ub4dor;Provider=HorseBattery", "The provider named after the password cannot be found"},
        {"Password=Tr0ub4dor;Data Source=Horse(Battery", "The data source name after the password has a character"},
        {"Password=Tr0ub4dor;Extended Properties=Horse{Battery=1", "the keyword of an entry after the password"},
        {"Extended Properties='PWD=Tr0ub4dor;Horse{Battery=1'", "must be written in braces: PWD={...}"},
        {"Extended Properties=PWD=Tr0ub4dor;Horse=Battery", "an entry after the password has a keyword that is not"},
        {"Extended Properties='pwd=Tr0ub4dor;HorseBattery'", "Extended Properties: the entry has no '='"},
        {"Extended Properties='PWD=Tr0ub4dor;Horse={Battery'", "the '{' of an entry after the password is not closed"},
        {"Extended Properties='PWD=Tr0ub4dor;Horse={ Battery }'", "The value of an entry after the password cannot"},
    };
    for (const Case &c : cases) {
        QString message = adoError(QString::fromUtf8(c.text));
        // An empty message means that fromAdo accepted the string, so the row is tried again
        // through the writer. If that succeeds too, the message stays empty and the check for the
        // expected part fails.
        if (message.isEmpty()) {
            // Refused only where the driver's quoting rule is applied.
            try {
                ConnectionString::fromAdo(QString::fromUtf8(c.text)).toOdbc(OdbcQuoting::Bare);
            } catch (const Exception &e) {
                message = e.message();
            }
        }
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.expectedPart))) << c.text << "\n  got: " << message.toStdString();
        // The word "position" is searched for along with the pieces of the password, because a
        // position after the cut would give away how long the first part is. Ignoring case also
        // catches a keyword shown in changed capitals.
        for (const char *piece : {"Horse", "Battery", "Staple", "position"}) {
            EXPECT_FALSE(message.contains(QLatin1String(piece), Qt::CaseInsensitive)) << c.text << ": " << piece;
        }
    }
    // A quoted password ends where its quote does: what follows is named.
    EXPECT_TRUE(adoError(QStringLiteral("Password='Tr0ub4dor;x';Horse=1")).contains(QLatin1String("'Horse'")));
    // Inside Extended Properties closed braces do the same as quotes: the ';' in {a;b} belongs to
    // the password, so the faulty keyword after it may be named.
    EXPECT_TRUE(adoError(QStringLiteral("Extended Properties='PWD={a;b};Horse{=1'")).contains(QLatin1String("'Horse{'")));
}

// One rule for every driver: a value is bare unless it needs quoting; then
// it is written the way the driver reads that key, or refused.
TEST(ConnectionStringTest, WritesValuesBareUnlessTheyNeedQuoting)
{
    // Stands in the table for a thrown exception, so that refusals and written values go through
    // the same comparison below.
    const QString refused = QStringLiteral("<refused>");
    struct Case {
        const char *value;
        const char *braces;
        const char *bracesTrimmed;   // the driver drops blanks even inside braces
        const char *bare;            // the driver trims and keeps braces
        const char *bareKeepsBlanks; // the driver keeps braces and blanks
    };
    // With braces allowed, a ';', '=', '{', '}' or outer blank leads to quoting, and each '}' is
    // doubled before the closing one is added: a}b} becomes {a}}b}}}. Without braces, a ';' would
    // end the value and a leading '{' would look like quoting, so both are refused, while a brace
    // further in goes through. Outer blanks pass only where the driver keeps them, either inside
    // braces or bare.
    const Case cases[] = {
        {"plain", "plain", "plain", "plain", "plain"},
        {"", "", "", "", ""},
        {"a;b", "{a;b}", "{a;b}", "<refused>", "<refused>"},
        {"{a", "{{a}", "{{a}", "<refused>", "<refused>"},
        {"a{b", "{a{b}", "{a{b}", "a{b", "a{b"},
        {"a}b}", "{a}}b}}}", "{a}}b}}}", "a}b}", "a}b}"},
        {"a=b", "{a=b}", "{a=b}", "a=b", "a=b"},
        {" a b ", "{ a b }", "<refused>", "<refused>", " a b "},
        {"in side", "in side", "in side", "in side", "in side"},
        {"q\"'r", "q\"'r", "q\"'r", "q\"'r", "q\"'r"},
        {"\xc3\xa4\xe2\x82\xac", "\xc3\xa4\xe2\x82\xac", "\xc3\xa4\xe2\x82\xac", "\xc3\xa4\xe2\x82\xac",
         "\xc3\xa4\xe2\x82\xac"},
    };
    for (const Case &c : cases) {
        // A new object for each row leaves UID as the only attribute, which the fixed offset in
        // mid(4) and the call to front() below depend on.
        ConnectionString attributes;
        attributes.setValue(QStringLiteral("UID"), QString::fromUtf8(c.value));
        const std::pair<OdbcQuoting, const char *> expected[] = {{OdbcQuoting::Braces, c.braces},
                                                                 {OdbcQuoting::BracesTrimmed, c.bracesTrimmed},
                                                                 {OdbcQuoting::Bare, c.bare},
                                                                 {OdbcQuoting::BareKeepsBlanks, c.bareKeepsBlanks}};
        for (const auto &[quoting, text] : expected) {
            QString written;
            try {
                // Drops the four characters of "UID=" so that only the written value is compared.
                written = attributes.toOdbc(quoting).mid(4);
            } catch (const Exception &e) {
                // The refusal names the key and not the value; another exception text fails here
                // even though the row expects a refusal.
                EXPECT_TRUE(e.message().startsWith(QLatin1String("The value of 'UID' cannot be passed")));
                written = refused;
            }
            EXPECT_EQ(written, QString::fromUtf8(text)) << c.value << " quoting " << int(quoting);
            // Only the full brace rule is read back, since splitOdbc follows that rule and the
            // others describe drivers that read differently. The row with the empty value needs
            // splitOdbc to keep an entry for "UID=", as front() must not be called on an empty
            // list.
            if (quoting == OdbcQuoting::Braces) {
                // Read back with the ODBC rules, the value is the one written.
                EXPECT_EQ(ConnectionString::splitOdbc(QStringLiteral("UID=") + written).front().value,
                          QString::fromUtf8(c.value));
            }
        }
    }
}

// Whatever a value holds, it stays inside its own attribute.
TEST(ConnectionStringTest, BracesKeepHostileValuesInTheirAttribute)
{
    // The password holds both a ';' with a false DSN entry and a '}' that could close the braces
    // early. Doubling that '}' keeps the rest inside: x;DSN=other}{y is written as
    // {x;DSN=other}}{y}. The SERVER value goes through a whole round: {h}}} is read as h} and
    // written as {h}}} again.
    ConnectionString attributes = ConnectionString::fromAdo(
        QStringLiteral("Data Source=TbTest;User ID=u;Password=\"x;DSN=other}{y\";"
                       "Extended Properties='SERVER={h}}}'"));
    const QString odbcText = attributes.toOdbc(OdbcQuoting::Braces);
    EXPECT_EQ(odbcText, QStringLiteral("DSN=TbTest;SERVER={h}}};UID=u;PWD={x;DSN=other}}{y}"));
    // Read back with the ODBC rules, the attributes are the ones written.
    EXPECT_EQ(ConnectionString::splitOdbc(odbcText), attributes.attributes());
}

// Data source names follow a stricter rule than other values: 'a;b' is refused even under Braces,
// where a password with a ';' would be quoted. The message may show the name, but for PWD it gives
// only the key.
TEST(ConnectionStringTest, RefusesWhatCannotBeWritten)
{
    struct Case {
        const char *text;
        OdbcQuoting quoting;
        const char *expectedPart;
    };
    const Case cases[] = {
        {"Data Source='a;b'", OdbcQuoting::Braces, "data source name 'a;b' has a character that is not allowed"},
        {"Data Source='a}'", OdbcQuoting::Bare, "data source name 'a}' has a character that is not allowed"},
        {"Data Source=x;Password='s3cret;Database=/tmp/evil.db'", OdbcQuoting::Bare,
         "The value of 'PWD' cannot be passed to this ODBC driver"},
        {"Data Source=x;Password='{s3cret}'", OdbcQuoting::Bare, "The value of 'PWD' cannot be passed"},
    };
    for (const Case &c : cases) {
        // Stays empty if nothing is thrown, so a string that is wrongly accepted fails the check
        // for the expected part.
        QString message;
        try {
            ConnectionString::fromAdo(QString::fromUtf8(c.text)).toOdbc(c.quoting);
        } catch (const Exception &e) {
            message = e.message();
        }
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.expectedPart))) << c.text << "\n  got: " << message.toStdString();
        EXPECT_FALSE(message.contains(QLatin1String("s3cret"))) << c.text;
    }
    // Bare values that are harmless to the SQLite driver's parser go through as they are.
    EXPECT_EQ(ConnectionString::fromAdo(QStringLiteral("Extended Properties='DRIVER=SQLite3;Database=/a}b=c{d'"))
                  .toOdbc(OdbcQuoting::Bare),
              QStringLiteral("DRIVER=SQLite3;Database=/a}b=c{d"));
}

// Bit value 2 is joined to the option number by OR, not added: an empty DSN entry gives 2, 8 gives
// 10, and 3 stays 3 because it already has the bit. An option in the string replaces the DSN's as
// the base, so 16 gives 18 whatever the DSN says, and it keeps its place and spelling, as
// "options" shows. Options that the user has set are kept, and missing ones are appended.
TEST(DriverProfileTest, AddsMariaDbOptionsWithoutLosingTheDsnBits)
{
    struct Case {
        const char *text;
        const char *dsnOption;
        int timeout;
        const char *expected;
        bool utf8 = true; // text read as UTF-8 bytes
        // At 0 no READ_TIMEOUT or WRITE_TIMEOUT is added; at 30 both become 35 unless the string
        // sets its own. The connection time-out likewise leaves out CONN_TIMEOUT at 0.
        int commandTimeout = 0;
    };
    const Case cases[] = {
        {"Data Source=d", "", 15, "DSN=<d> OPTION=<2> CONN_TIMEOUT=<15> CHARSET=<utf8mb4>"},
        {"Data Source=d", "8", 15, "DSN=<d> OPTION=<10> CONN_TIMEOUT=<15> CHARSET=<utf8mb4>"},
        {"Data Source=d", "3", 0, "DSN=<d> OPTION=<3> CHARSET=<utf8mb4>"},
        {"Data Source=d;Extended Properties='OPTION=16;CONN_TIMEOUT=5'", "8", 15,
         "DSN=<d> OPTION=<18> CONN_TIMEOUT=<5> CHARSET=<utf8mb4>"},
        {"Data Source=d;Extended Properties='options=4'", "", 15,
         "DSN=<d> options=<6> CONN_TIMEOUT=<15> CHARSET=<utf8mb4>"},
        // The user's character set stays; only a UTF-8 one is read as bytes.
        {"Data Source=d;Extended Properties='charset=UTF8MB4'", "", 0, "DSN=<d> charset=<UTF8MB4> OPTION=<2>"},
        {"Data Source=d;Extended Properties='CHARSET=latin1'", "", 0, "DSN=<d> CHARSET=<latin1> OPTION=<2>", false},
        // A silent server is given up a little after the statement time-out.
        {"Data Source=d", "", 15,
         "DSN=<d> OPTION=<2> CONN_TIMEOUT=<15> READ_TIMEOUT=<35> WRITE_TIMEOUT=<35> CHARSET=<utf8mb4>", true, 30},
        {"Data Source=d;Extended Properties='READ_TIMEOUT=600'", "", 0,
         "DSN=<d> READ_TIMEOUT=<600> OPTION=<2> WRITE_TIMEOUT=<35> CHARSET=<utf8mb4>", true, 30},
    };
    for (const Case &c : cases) {
        ConnectionString attributes = ConnectionString::fromAdo(QString::fromUtf8(c.text));
        // The second argument is the DSN's own setting, whose meaning depends on the driver kind:
        // here its OPTION number, for PostgreSQL its UseDeclareFetch entry.
        const DriverProfile profile(DriverKind::MariaDb, QString::fromUtf8(c.dsnOption));
        profile.adapt(attributes, c.timeout, c.commandTimeout);
        EXPECT_EQ(render(attributes.attributes()), QString::fromUtf8(c.expected)) << c.text;
        // Asked after adapt, so that the answer is based on the final attributes, including a
        // CHARSET that adapt has added.
        EXPECT_EQ(profile.textAsUtf8(attributes), c.utf8) << c.text;
    }
    EXPECT_FALSE(DriverProfile(DriverKind::Other).textAsUtf8({}));
}

TEST(DriverProfileTest, WritesAwkwardSqlitePathsAsUris)
{
    struct Case {
        const char *path;
        const char *expected;
    };
    const Case cases[] = {
        {"/tmp/plain.db", "/tmp/plain.db"},
        {"/tmp/a}b.db", "/tmp/a}b.db"},
        {"/tmp/a;b}c%d ä.db", "file:///tmp/a%3Bb%7Dc%25d%20%C3%A4.db"},
        {"rel;ative.db", "file:rel%3Bative.db"},
        {"{x}.db", "file:%7Bx%7D.db"},
    };
    for (const Case &c : cases) {
        ConnectionString attributes;
        attributes.setValue(QStringLiteral("Database"), QString::fromUtf8(c.path));
        DriverProfile(DriverKind::Sqlite).adapt(attributes, 15);
        // The key was set as "Database" and is looked up in lower case, so this also depends on
        // lookup ignoring case.
        EXPECT_EQ(attributes.value(u"database"), QString::fromUtf8(c.expected)) << c.path;
    }
}

// The user's entries stay in front and unchanged, and only missing options are appended.
// UseDeclareFetch and Fetch belong together: with neither set, 1 and 1000 are added, but a
// UseDeclareFetch of 0 in the string or the DSN keeps both from being added. In the DSN case
// nothing is written for it, so that the DSN's own entry stays in force.
TEST(DriverProfileTest, AddsPostgreSqlOptionsTheStringDoesNotSet)
{
    struct Case {
        const char *extended;
        const char *dsnDeclareFetch; // the DSN's UseDeclareFetch entry
        const char *expected;
    };
    // Options that appear in each expected result, in this order; they replace the %1 of the row
    // when it is compared.
    const char *const common = "TextAsLongVarchar=<1> UnknownsAsLongVarchar=<1> KeepaliveTime=<5> KeepaliveInterval=<1>";
    const Case cases[] = {
        {"BoolsAsChar=1", "", "DSN=<d> BoolsAsChar=<1> %1 UseDeclareFetch=<1> Fetch=<1000>"},
        // A block size of the user's own is kept.
        {"Fetch=50", "", "DSN=<d> Fetch=<50> BoolsAsChar=<0> %1 UseDeclareFetch=<1>"},
        // So is the whole-result mode, asked for in the string or the DSN.
        {"UseDeclareFetch=0", "", "DSN=<d> UseDeclareFetch=<0> BoolsAsChar=<0> %1"},
        {"BoolsAsChar=1", "0", "DSN=<d> BoolsAsChar=<1> %1"},
    };
    for (const Case &c : cases) {
        ConnectionString attributes = ConnectionString::fromAdo(
            QStringLiteral("Data Source=d;Extended Properties='%1'").arg(QString::fromUtf8(c.extended)));
        DriverProfile(DriverKind::PostgreSql, QString::fromUtf8(c.dsnDeclareFetch)).adapt(attributes, 15);
        EXPECT_EQ(render(attributes.attributes()), QString::fromUtf8(c.expected).arg(QString::fromUtf8(common)))
            << c.extended;
    }
}

// Both PostgreSQL library names, ending in w and in a, give the same kind, and an unknown or null
// path gives Other. The quoting rule depends on the key as well as on the driver: PostgreSQL takes
// braces for the password but not for UID, and the key matches in lower case too.
TEST(DriverProfileTest, ClassifiesDriverLibraries)
{
    EXPECT_EQ(DriverProfile::classifyLibrary(QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so")),
              DriverKind::MariaDb);
    EXPECT_EQ(DriverProfile::classifyLibrary(QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so")),
              DriverKind::Sqlite);
    EXPECT_EQ(DriverProfile::classifyLibrary(QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so")),
              DriverKind::PostgreSql);
    EXPECT_EQ(DriverProfile::classifyLibrary(QStringLiteral("/opt/psqlodbca.so")), DriverKind::PostgreSql);
    EXPECT_EQ(DriverProfile::classifyLibrary(QStringLiteral("/opt/libother.so")), DriverKind::Other);
    EXPECT_EQ(DriverProfile::classifyLibrary(QString()), DriverKind::Other);
    EXPECT_EQ(DriverProfile(DriverKind::Sqlite).quoting(u"PWD"), OdbcQuoting::Bare);
    EXPECT_EQ(DriverProfile(DriverKind::MariaDb).quoting(u"UID"), OdbcQuoting::BracesTrimmed);
    EXPECT_EQ(DriverProfile(DriverKind::PostgreSql).quoting(u"pwd"), OdbcQuoting::Braces);
    EXPECT_EQ(DriverProfile(DriverKind::PostgreSql).quoting(u"UID"), OdbcQuoting::BareKeepsBlanks);
}

// The writer takes each entry of the dialect table on its own; one that
// needs another (a locator that moves but no clause to return it, an
// INSERT that returns through no clause) would send broken SQL only on
// the database that has it.
TEST(DriverProfileTest, EveryDialectIsCompleteWhereItSaysSo)
{
    // The kinds are listed by hand, so a new DriverKind is checked only after it has been added
    // here.
    for (const DriverKind kind : {DriverKind::Other, DriverKind::MariaDb, DriverKind::Sqlite, DriverKind::PostgreSql}) {
        SCOPED_TRACE(int(kind));
        const odbc::SqlDialect &d = DriverProfile::dialect(kind);
        // These checks are implications: a flag or entry that is set requires the one it depends
        // on, while a dialect that leaves it unset passes. A locator that moves on update needs
        // both rowLocator and returning.
        if (d.locatorMovesOnUpdate || d.locatorOnlyInTables || !d.insertedLocator.isEmpty()) {
            EXPECT_FALSE(d.rowLocator.isEmpty());
        }
        if (d.locatorMovesOnUpdate || d.insertReturns) {
            EXPECT_FALSE(d.returning.isEmpty());
        }
        if (!d.catalogExtras.empty()) {
            EXPECT_NE(d.correctColumn, nullptr);
        }
        // These three patterns must hold the %1 placeholder for every kind, Other included, so
        // none of them may be left empty.
        for (const QString &pattern : {d.rowLocatorMatch, d.textAsRead, d.insertDefaults}) {
            EXPECT_TRUE(pattern.contains(QLatin1String("%1"))) << pattern.toStdString();
        }
        // Here an empty pattern is allowed and means that the dialect has no such clause; one that
        // is filled in must have a place for its argument.
        for (const QString &pattern :
             {d.takeWriteLock, d.textStartsWith, d.holdsNul, d.returning, d.temporalMatch, d.describeAfresh}) {
            EXPECT_TRUE(pattern.isEmpty() || pattern.contains(QLatin1String("%1"))) << pattern.toStdString();
        }
    }
}
