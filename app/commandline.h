#pragma once

#include <cstdio>
#include <optional>
#include <string>

// The few things the program does with its command line before any window
// or connection exists: --help and --version. The program takes no
// arguments; anything else (a file name passed by a file manager, an option
// of another version) is ignored with a note on stderr, and the window opens.
namespace commandline {

// The usage text printed by --help: options, the connection setting, its
// config file, the environment variables and the exit codes.
std::string usageText(const std::string &program);

// Looks at the arguments. Returns an exit code when the program must end
// here (after printing --help or --version to `out`), or nothing when the
// window is to be started; every argument it ignores is named in one line on
// `err`. Qt's own standard options (-platform, -display, -style, -session,
// ...) are left for Qt.
std::optional<int> handle(int argc, char **argv, std::FILE *out, std::FILE *err);

// Until uninstalled, a failure of Qt to find a display ends the process with
// exit code 1 and only our message naming DISPLAY and WAYLAND_DISPLAY,
// instead of Qt's own lines and its abort. Install it just before the
// QApplication is constructed.
void installDisplayFailureHandler();
void uninstallDisplayFailureHandler();

} // namespace commandline
