// libFuzzer entry: the URL rules over launch URLs from links and pages. Query items, ports,
// origins and the project identity (whose "bundle" is resolved against the URL) must answer for
// any text; an origin is an http or https URL without a path, and its own origin.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarvo/product/url_rules.h"

using namespace tarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find('\n');
  const std::string first = text.substr(0, split);
  const std::string second = split == std::string::npos ? first : text.substr(split + 1);

  if (queryItems(first).size() > first.size()) std::abort();
  const int port = urlDefaultPort(first);
  if (port < 0 || port > 65535) std::abort();
  if (sameOrigin(first, second) != sameOrigin(second, first)) std::abort();
  (void)projectIdentity(first);
  if (auto origin = documentOriginOf(first)) {
    if (documentOriginOf(*origin) != origin) std::abort();
  }
  return 0;
}
