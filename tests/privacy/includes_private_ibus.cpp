// Reaches the IBus service's private header by a relative path, the way
// code in ui/ could; compiling this must fail (tests/CMakeLists.txt).
#include "../../platform/ibus/inputmethodibus.h"
