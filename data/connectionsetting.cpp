#include "connectionsetting.h"

#include "connectionobject.h"

bool connectionStringHoldsPassword(const QString &connectionString)
{
    return odbc::ConnectionObject::holdsPassword(connectionString);
}
