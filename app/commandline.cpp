#include "commandline.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <vector>

#ifndef TB_VERSION
#define TB_VERSION "unknown"
#endif

namespace commandline {

namespace {

// Qt's standard options with the number of values each takes; QApplication
// reads and removes them itself. A session manager restarts programs with
// -session, so refusing Qt's options would break session restore.
struct QtOption {
    std::string_view name;
    int values;
};

constexpr QtOption qtOptions[] = {
    {"-platform", 1}, {"-platformpluginpath", 1}, {"-platformtheme", 1}, {"-plugin", 1},
    {"-qwindowgeometry", 1}, {"-qwindowicon", 1}, {"-qwindowtitle", 1}, {"-session", 1},
    {"-style", 1}, {"-stylesheet", 1}, {"-display", 1}, {"-geometry", 1}, {"-title", 1},
    {"-name", 1}, {"-reverse", 0}, {"-widgetcount", 0}, {"-nograb", 0}, {"-dograb", 0},
    {"-sync", 0},
};

const QtOption *findQtOption(std::string_view argument)
{
    // Qt accepts its options with one or two dashes, and -style=NAME forms.
    if (argument.starts_with("--")) {
        argument.remove_prefix(1);
    }
    const auto equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    for (const QtOption &option : qtOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

std::string programName(int argc, char **argv)
{
    if (argc < 1 || !argv[0] || !*argv[0]) {
        return "tablebrowser";
    }
    const char *slash = std::strrchr(argv[0], '/');
    return slash ? slash + 1 : argv[0];
}

QtMessageHandler previousHandler = nullptr;

// Qt's messages while it starts, held back until we know whether it found a
// display: without one, its advice that the platform plugin "could not be
// loaded even though it was found" would only mislead.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<HeldMessage> heldMessages;

void forward(const HeldMessage &message)
{
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
    if (previousHandler) {
        previousHandler(message.type, context, message.text);
    }
}

void displayFailureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        heldMessages.push_back({type, QByteArray(context.category), message});
        return;
    }
    // The only fatal message while QApplication starts is the one about the
    // platform plugin: without a display the default xcb plugin cannot
    // connect and Qt would abort (exit 134) with advice about reinstalling.
    // Its lines before that ("could not connect to display", the plugins it
    // found) say the same as ours less plainly: ours stands alone.
    heldMessages.clear();
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    std::fprintf(stderr,
                 "tablebrowser: cannot open a display. The program needs a graphical session: "
                 "set DISPLAY (X11, now %s) or WAYLAND_DISPLAY (Wayland, now %s) to a display that "
                 "answers, or run it from a desktop session.\n",
                 display.isEmpty() ? "unset" : ("\"" + display + "\"").constData(),
                 wayland.isEmpty() ? "unset" : ("\"" + wayland + "\"").constData());
    std::fflush(stderr);
    ::_exit(1);
}

// An argument as it may be shown on a terminal: control characters (C0,
// DEL, C1), bidirectional controls and bytes that are no UTF-8 are written
// as escapes, and the backslash doubled, so that an argument can neither
// move the cursor, ring the bell, change the terminal's state nor reorder
// the line it stands in.
std::string escaped(std::string_view argument)
{
    std::string out;
    const auto hex = [&out](unsigned value, int digits, const char *prefix) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%s%0*X", prefix, digits, value);
        out += buffer;
    };
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(argument[at]); };
    for (std::size_t i = 0; i < argument.size();) {
        const unsigned char c = byte(i);
        if (c == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            hex(c, 2, "\\x");
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence: its length and code point.
        const std::size_t length = c >= 0xf5 ? 0 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
        bool wellFormed = length != 0 && i + length <= argument.size();
        unsigned codePoint = length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
        for (std::size_t k = 1; wellFormed && k < length; ++k) {
            wellFormed = (byte(i + k) & 0xc0) == 0x80;
            codePoint = (codePoint << 6) | (byte(i + k) & 0x3f);
        }
        wellFormed = wellFormed && !(length == 3 && (codePoint < 0x800 || (codePoint >= 0xd800 && codePoint < 0xe000)))
                     && !(length == 4 && (codePoint < 0x10000 || codePoint > 0x10ffff));
        if (!wellFormed) {
            hex(c, 2, "\\x");
            ++i;
            continue;
        }
        const bool control = codePoint < 0xa0 || codePoint == 0x061c || codePoint == 0x200e || codePoint == 0x200f
                             || (codePoint >= 0x2028 && codePoint <= 0x202e)
                             || (codePoint >= 0x2066 && codePoint <= 0x2069);
        if (control) {
            hex(codePoint, 4, "\\u");
        } else {
            out.append(argument.substr(i, length));
        }
        i += length;
    }
    return out;
}

} // namespace

std::string usageText(const std::string &program)
{
    return "Usage: " + program + " [--help | --version]\n"
           "\n"
           "Browse and edit the database table test1 through ODBC in one window.\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this help and exit\n"
           "  --version      show the version and exit\n"
           "Qt's standard options (-platform, -display, -style, ...) are passed to Qt;\n"
           "any other argument is ignored.\n"
           "\n"
           "Setting:\n"
           "  The connection string is read once at start-up, from the first of:\n"
           "    1. the environment variable TABLEBROWSER_CONNECTION;\n"
           "    2. the file $XDG_CONFIG_HOME/tablebrowser/tablebrowser.conf\n"
           "       (~/.config/tablebrowser/tablebrowser.conf), one line\n"
           "       ConnectionString=<the string>; blank lines and lines starting\n"
           "       with # are ignored; a file that gives a password is used only\n"
           "       while no other user can read or change it (chmod 600);\n"
           "    3. the default:\n"
           "       Provider=MSDASQL.1;Password=\"\";Persist Security Info=True;"
           "User ID=root;Data Source=MysqlConn;Mode=ReadWrite\n"
           "\n"
           "Environment:\n"
           "  TABLEBROWSER_CONNECTION   the connection string (see above)\n"
           "  TABLEBROWSER_SHOW_STATE   3 opens the window maximised, 7 minimised\n"
           "  XDG_CONFIG_HOME           where the config file is looked for\n"
           "  ODBCINI, ODBCSYSINI       unixODBC's data source and driver files\n"
           "  TABLEBROWSER_ODBC_LIBRARY the driver manager library (libodbc.so.2)\n"
           "  DISPLAY, WAYLAND_DISPLAY  the display to open the window on\n"
           "\n"
           "Exit status:\n"
           "  0  the window was closed (also after SIGTERM, SIGINT or session end)\n"
           "  1  the program could not start (no display, or a start-up failure)\n";
}

std::optional<int> handle(int argc, char **argv, std::FILE *out, std::FILE *err)
{
    const std::string program = programName(argc, argv);
    std::string ignored;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(usageText(program).c_str(), out);
            return 0;
        }
        if (argument == "--version") {
            std::fprintf(out, "%s %s\n", program.c_str(), TB_VERSION);
            return 0;
        }
        if (const QtOption *option = findQtOption(argument)) {
            if (argument.find('=') == std::string_view::npos) {
                i += option->values;
            }
            continue;
        }
        // A desktop that opens a file "with" this program, or a launcher
        // that passes %f, must not keep the window from opening.
        ignored += ignored.empty() ? "'" : ", '";
        ignored += escaped(argument);
        ignored += "'";
    }
    if (!ignored.empty()) {
        std::fprintf(err, "%s: ignoring %s: the program takes no arguments (see %s --help)\n", program.c_str(),
                     ignored.c_str(), program.c_str());
    }
    return std::nullopt;
}

void installDisplayFailureHandler() { previousHandler = qInstallMessageHandler(displayFailureHandler); }

void uninstallDisplayFailureHandler()
{
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage &held : heldMessages) {
        forward(held);
    }
    heldMessages.clear();
}

} // namespace commandline
