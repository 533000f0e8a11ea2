#pragma once
// The failure log desktop/crash.log in the home directory.

#include <string>

namespace tarvo {

// Appends "<local date and time with UTC offset> <message>\n"; failures are not reported.
void appendCrashLog(const std::string& message);

inline constexpr const char* crashLogFileName = "desktop/crash.log";

} // namespace tarvo
