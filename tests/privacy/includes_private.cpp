// Reaches a private header of platform/odbc/ by a relative path, the way
// code in data/ or ui/ could; compiling this must fail (tests/CMakeLists.txt).
#include "../../platform/odbc/odbchandle.h"
