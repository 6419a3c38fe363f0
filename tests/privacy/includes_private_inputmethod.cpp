// Reaches the input-method service's private header by a relative path, the
// way code in data/ could; compiling this must fail (tests/CMakeLists.txt).
#include "../../platform/inputmethod/inputmethodibus.h"
