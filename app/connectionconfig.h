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
// "ConnectionString=<the string>"; anything else is malformed.
namespace connectionconfig {

QString defaultValue();
QString configFilePath(const QProcessEnvironment &env);
// Never throws: a file that cannot be read or is malformed gives a setting
// whose error says so, and the connection reports it when it is asked to open.
ConnectionSetting load(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
// Parses the file's text; `path` names it in messages.
ConnectionSetting parseFile(const QString &text, const QString &path);

} // namespace connectionconfig
