#include "commandline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// What handle() writes on stderr for one ignored argument.
std::string noteFor(const std::string &argument)
{
    std::vector<char> program(std::begin("tablebrowser"), std::end("tablebrowser"));
    std::vector<char> text(argument.begin(), argument.end());
    text.push_back('\0');
    char *argv[] = {program.data(), text.data(), nullptr};
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    EXPECT_FALSE(commandline::handle(2, argv, out, err).has_value());
    std::rewind(err);
    std::string note;
    for (int c = std::fgetc(err); c != EOF; c = std::fgetc(err)) {
        note += char(c);
    }
    std::fclose(out);
    std::fclose(err);
    return note;
}

} // namespace

// An ignored argument is named on stderr, where a terminal would act on its
// control bytes: each is shown as an escape, text in any script stays as it
// is, and the note stays one line.
TEST(CommandLine, IgnoredArgumentsAreNamedWithTheirControlCharactersEscaped)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain file.csv", "'plain file.csv'"},
        {"\x1b]0;owned\x07", "'\\x1B]0;owned\\x07'"},
        {"a\nb\rc\td\x7f", "'a\\x0Ab\\x0Dc\\x09d\\x7F'"},
        {"\xc2\x9b" "31m", "'\\u009B31m'"},                 // C1 CSI, as UTF-8
        {"\x9b" "31m\xff", "'\\x9B31m\\xFF'"},              // bytes that are no UTF-8
        {"abc\xe2\x80\xae" "gnp.exe", "'abc\\u202Egnp.exe'"}, // right-to-left override
        {"\xe2\x81\xa6x\xe2\x81\xa9", "'\\u2066x\\u2069'"},
        {"back\\slash", "'back\\\\slash'"},
        {"gr\xc3\xbc\xc3\x9f \xe4\xb8\xad\xe6\x96\x87 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x98\x80",
         "'gr\xc3\xbc\xc3\x9f \xe4\xb8\xad\xe6\x96\x87 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x98\x80'"},
        {"\xed\xa0\x80", "'\\xED\\xA0\\x80'"}, // a surrogate is no UTF-8
    };
    for (const auto &[argument, shown] : cases) {
        const std::string note = noteFor(argument);
        EXPECT_EQ(note, "tablebrowser: ignoring " + shown + ": the program takes no arguments (see tablebrowser --help)\n");
    }
}
