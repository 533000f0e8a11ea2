// Stands in for Dawn in headless tests: accepts every text except one that
// names `validator_rejects_this`, for which it reports a long message whose
// 255th byte falls inside a two-byte UTF-8 character, or one that names
// `validator_rejects_here`, for which it reports that name's WGSL line and
// column the way Dawn does ("12:5: ...").
#include "msl_compile.h"

#include <cstdio>
#include <cstring>
#include <string>

extern "C" int32_t tarvo_validate_wgsl(const char* text, int32_t length, char* report, int32_t capacity) {
  std::string copy(text, static_cast<size_t>(length));
  size_t here = copy.find("validator_rejects_here");
  if (here != std::string::npos) {
    size_t line_start = copy.rfind('\n', here);
    size_t column = here - (line_start == std::string::npos ? 0 : line_start + 1) + 1;
    size_t line = 1;
    for (size_t i = 0; i < here; ++i) line += copy[i] == '\n';
    std::snprintf(report, static_cast<size_t>(capacity), "%zu:%zu: unresolved value 'validator_rejects_here'", line,
                  column);
    return 0;
  }
  if (copy.find("validator_rejects_this") == std::string::npos) return 1;
  // After the driver's 44 bytes of "internal: the WGSL for line 1 was rejected: ".
  std::string message(210, 'x');
  message += "\xC3\xA9";  // é straddles the 255-byte cut
  message += std::string(100, 'y');
  std::snprintf(report, static_cast<size_t>(capacity), "%s", message.c_str());
  return 0;
}
