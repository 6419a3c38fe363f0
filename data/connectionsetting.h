#pragma once

#include <QProcessEnvironment>
#include <QString>

// The program's one setting: the connection string. Read at start-up from
// the environment variable TABLEBROWSER_CONNECTION, else from the file
// $XDG_CONFIG_HOME/tablebrowser/tablebrowser.conf (~/.config when unset),
// else the built-in default.
//
// The file holds comment lines starting with "#", blank lines and one line
// "ConnectionString=<the string>"; anything else is malformed.
struct ConnectionSetting {
    QString value;   // the connection string, handed on unchanged
    QString source;  // "environment", the file's path, or "default"
    QString error;   // set when the file could not be read or is malformed

    bool isValid() const { return error.isEmpty(); }

    static QString defaultValue();
    static QString configFilePath(const QProcessEnvironment &env);
    static ConnectionSetting load(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    // Parses the file's text; `path` names it in messages.
    static ConnectionSetting parseFile(const QString &text, const QString &path);

    // The setting the running program uses; the application loads it once
    // before the main window is created.
    static const ConnectionSetting &program();
    static void setProgram(const ConnectionSetting &setting);
};
