// Stands in for Dawn in headless tests: accepts every text except one that
// names `validator_rejects_this`, for which it reports a long message whose
// 255th byte falls inside a two-byte UTF-8 character.
#include "msl_compile.h"

#include <cstdio>
#include <cstring>
#include <string>

extern "C" int32_t tarvo_validate_wgsl(const char* text, int32_t length, char* report, int32_t capacity)
{
    std::string copy(text, static_cast<size_t>(length));
    if (copy.find("validator_rejects_this") == std::string::npos)
        return 1;
    std::string message(254, 'x');
    message += "\xC3\xA9"; // é straddles the 255-byte cut
    message += std::string(100, 'y');
    std::snprintf(report, static_cast<size_t>(capacity), "%s", message.c_str());
    return 0;
}
