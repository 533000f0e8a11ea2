// The module's fatal reporter: every broken invariant of the rendering layer ends here.
#pragma once

extern "C" {

// Writes "tarvo native: ", the message and a newline to standard error in one write, then
// ends the module call through tarvo_module_abort. Nothing of the module's state is repaired.
[[noreturn]] void tarvo_native_fail(const char* message);

// The runtime's abort path: tells the script through the abort import, then traps (in the
// native build: aborts the process).
[[noreturn]] void tarvo_module_abort();
}
