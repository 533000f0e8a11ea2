#pragma once
// The failure log desktop/crash.log in the home directory.

#include <cstddef>
#include <string>

namespace tarvo {

// Appends "<local date and time with UTC offset> <message>\n"; failures are not reported.
// Messages are cut at crashLogLineLimit bytes; a log that would grow past crashLogLimit is first
// renamed to crash.log.1 (replacing the older one).
void appendCrashLog(const std::string& message);

inline constexpr const char* crashLogFileName = "desktop/crash.log";
inline constexpr std::size_t crashLogLimit = 1024 * 1024;
inline constexpr std::size_t crashLogLineLimit = 16 * 1024;

}  // namespace tarvo
