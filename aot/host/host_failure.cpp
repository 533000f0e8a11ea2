/*
 * Throws a script value as a C++ exception, protected first so the collector keeps it during
 * unwinding.
 */
#include "aot/host/host_failure.h"

namespace tarvo_aot {

void throwHostFailure(JSContextRef context, JSValueRef value) {
  JSValueProtect(context, value);
  throw HostFailure{context, value};
}

}  // namespace tarvo_aot
