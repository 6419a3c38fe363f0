/*
 * Passes the password check and the spelling of foreign text in messages to lower-level helpers.
 */
#include "connectionsetting.h"

#include "connectionobject.h"
#include "foreigntext.h"

bool connectionStringHoldsPassword(const QString &connectionString)
{
    return odbc::ConnectionObject::holdsPassword(connectionString);
}

QString shownInMessage(const QString &text)
{
    return foreigntext::isolated(text);
}
