#pragma once

#include "connectionsetting.h"

#include <QProcessEnvironment>
#include <QString>

// Where the connection setting comes from. Read once at start-up from the
// environment variable TABLEBROWSER_CONNECTION, else from the file
// $XDG_CONFIG_HOME/tablebrowser/tablebrowser.conf (~/.config when unset),
// else the built-in default.
//
// The file holds comment lines starting with "#", blank lines and one line
// "ConnectionString=<the string>"; anything else is malformed. Only a regular
// file of at most kMaxFileSize bytes is read (a FIFO would block the start
// for ever, a link to a device would read without end), and a file that
// gives a password is refused while other users may read or change it.
namespace connectionconfig {

inline constexpr qint64 kMaxFileSize = 64 * 1024;

QString defaultValue();
QString configFilePath(const QProcessEnvironment &env);
// Never throws: a file that cannot be read or is malformed gives a setting
// whose error says so, and the connection reports it when it is asked to open.
ConnectionSetting load(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
// The program's own start: as load() from the process's environment, and
// then TABLEBROWSER_CONNECTION is wiped from it and removed, so that no
// process the program starts (a D-Bus daemon launched on demand, a helper
// of a library) inherits the password, nor shows it in /proc/PID/environ.
// To be called before anything can start a process: before the
// QApplication exists.
ConnectionSetting takeFromProcess();
// Parses the file's text; `path` names it in messages.
ConnectionSetting parseFile(const QString &text, const QString &path);

} // namespace connectionconfig
