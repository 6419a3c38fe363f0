#pragma once

#include <cstdio>
#include <optional>
#include <string>

// The few things the program does with its command line before any window
// or connection exists: --help, --version, and refusing anything unknown.
namespace commandline {

// Exit codes besides 0 (closed normally) and 1 (could not start).
constexpr int exitUsage = 2;

// The usage text printed by --help: options, the connection setting, its
// config file, the environment variables and the exit codes.
std::string usageText(const std::string &program);

// Looks at the arguments. Returns an exit code when the program must end
// here (after printing --help or --version to `out`, or an unknown argument
// to `err`), or nothing when the window is to be started. Qt's own standard
// options (-platform, -display, -style, -session, ...) are left for Qt.
std::optional<int> handle(int argc, char **argv, std::FILE *out, std::FILE *err);

// Until uninstalled, a failure of Qt to find a display ends the process with
// exit code 1 and a message naming DISPLAY and WAYLAND_DISPLAY, instead of
// Qt's abort. Install it just before the QApplication is constructed.
void installDisplayFailureHandler();
void uninstallDisplayFailureHandler();

} // namespace commandline
