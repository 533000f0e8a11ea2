#pragma once
// The names the program goes by: the one window managers and desktop entries match windows
// with (WM_CLASS), and the one shown to the user.

#include <string>

namespace tarvo::app {

// Before the first window: windows take the program name when they are made.
void setProgramNames(const std::string& programName, const std::string& applicationName);

}  // namespace tarvo::app
