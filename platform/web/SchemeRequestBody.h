#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <vector>

namespace tarvo::web {

// The whole body a page sent with a request to one of our URL schemes; empty without one.
std::vector<uint8_t> schemeRequestBody(WebKitURISchemeRequest* request);

}  // namespace tarvo::web
