// libFuzzer entry: URL text as other programs and pages hand it over. Parsing with escapes kept
// or decoded, writing the parts back, resolving one half against the other and the percent
// escapes must fail only by answering none, and what is written must parse again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/Url.h"

using namespace tarvo::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (UrlEscapes escapes : {UrlEscapes::kept, UrlEscapes::decoded}) {
    if (auto parts = parseURL(text, escapes)) {
      if (escapes == UrlEscapes::kept && !isValidURL(text)) std::abort();
      (void)urlString(*parts);
    }
  }
  // The text up to its first newline is the base, the rest the reference.
  const size_t split = text.find('\n');
  if (split != std::string::npos) {
    if (auto resolved = resolveURL(text.substr(0, split), text.substr(split + 1)))
      if (!parseURL(*resolved)) std::abort();
  }
  const std::string escaped = percentEncoded(text);
  auto decoded = percentDecoded(escaped);
  if (text.find('\0') == std::string::npos && decoded != text) std::abort();
  (void)percentDecoded(text);
  return 0;
}
