#include "runtime/fatal.h"

#include <sys/uio.h>

#include <cstdlib>
#include <cstring>

#if defined(__wasm__)
extern "C" __attribute__((import_module("env"), import_name("abort"))) void tarvo_abort_import();
#endif

extern "C" {

void tarvo_native_fail(const char* message) {
  static constexpr char kPrefix[] = "tarvo native: ";
  static constexpr char kNewline[] = "\n";
  // One write, so that a line never interleaves with other output of the instance.
  iovec parts[3] = {{const_cast<char*>(kPrefix), sizeof kPrefix - 1},
                    {const_cast<char*>(message), message ? std::strlen(message) : 0},
                    {const_cast<char*>(kNewline), 1}};
  (void)writev(2, parts, 3);
  tarvo_module_abort();
}

void tarvo_module_abort() {
#if defined(__wasm__)
  tarvo_abort_import();
  __builtin_trap();
#else
  std::abort();
#endif
}

}  // extern "C"
