#pragma once

namespace tarvo_aot {

// Unwind code of a script exception travelling to the innermost guard; traps use
// the runtime's trap codes (1 and up).
inline constexpr int kScriptExceptionUnwind = 0x7fff;

// The runtime's description of a trap code ("invalid trap code" for unknown codes).
const char* trapDescription(int code) noexcept;

}  // namespace tarvo_aot
