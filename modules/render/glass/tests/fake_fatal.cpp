// The fatal reporter for the glass tests: a trap becomes an exception carrying its message,
// so a test can read the text and the process goes on.
#include <string>

#include "glass/tests/glass_test_support.h"
#include "runtime/fatal.h"

extern "C" {

void tarvo_native_fail(const char* message) { throw tarvo::render::glass::testing::Trap(message ? message : ""); }

void tarvo_module_abort() { throw tarvo::render::glass::testing::Trap("module abort"); }

}  // extern "C"
