#pragma once

#ifndef TB_ODBC_INTERNAL
#error "secretmask.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include <QString>
#include <QStringList>

namespace odbc {

// Keeps passwords out of a driver's message. A password is replaced by
// "***" wherever it stands in the text, except where its text is part of a
// value the message may name in its own right: a user name equal to the
// password ("Access denied for user 'root'" with password root) is the
// user's place, not the password's, and is left alone. After a password
// key ("PWD=", "PASSWORD=") it is masked always.
class SecretMask {
public:
    SecretMask(QStringList secrets, QStringList publicValues);

    QString apply(QString text) const;

private:
    QStringList secrets_;
    QStringList publicValues_;
};

} // namespace odbc
