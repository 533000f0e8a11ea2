#pragma once
// The one way the program opens a URL in the user's browser. Agent sessions (TM_SESSION set and
// not empty) never launch the browser: the refusal is printed on standard output instead.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace tarvo {

bool openExternalURL(const std::optional<std::string>& url);

// The same with the session kind, the output and the launcher given.
bool openExternalURLWith(const std::optional<std::string>& url, bool agentSession, std::FILE* output,
                         const std::function<bool(const std::string&)>& launch);

}  // namespace tarvo
