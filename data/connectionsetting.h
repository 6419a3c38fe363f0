#pragma once

#include <QString>

// The program's one setting, the connection string, as the application read
// it at start-up. The application hands it to the connection before the
// connection opens; when it could not be read, `error` says why and every
// attempt to connect fails with that message.
struct ConnectionSetting {
    QString value;   // the connection string, handed on unchanged
    QString source;  // "environment", the file's path, or "default"
    QString error;   // set when the file could not be read or is malformed

    bool isValid() const { return error.isEmpty(); }
};

// Whether `connectionString` gives a password (one that is not empty), or
// cannot be read and so may: such a string must not lie where others read it.
bool connectionStringHoldsPassword(const QString &connectionString);

// A path or name from the environment or the setting as a message shows it:
// its control characters as marks, so that it cannot add lines of its own.
QString shownInMessage(const QString &text);
