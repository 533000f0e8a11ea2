// libFuzzer entry: what realm scripts hand `__native` to parse: URLs and URL references against
// a base, Base64 (the lenient decoder and the strict one of surface payloads) and UTF-8. The
// first byte picks the reader, the rest is its text (for URLs, the base after the first newline).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "realm/host/native_text.h"
#include "realm/host/url_reference.h"
#include "realm/surfaces/strict_base64.h"

using namespace tarvo::realm;

namespace {

void urls(const std::string& text) {
  const size_t split = text.find('\n');
  const std::string url = text.substr(0, split);
  const std::optional<std::string> base =
      split == std::string::npos ? std::nullopt : std::optional<std::string>(text.substr(split + 1));
  if (auto parsed = parseURL(url, base)) {
    // What a resolve gives is an absolute URL, which parses again to itself.
    auto again = parseURL(parsed->href, std::nullopt);
    if (!again || again->href != parsed->href) std::abort();
  }
  auto reference = parseUrlReference(url);
  auto baseReference = base ? parseUrlReference(*base) : std::nullopt;
  if (reference) (void)resolveUrlReference(*reference, baseReference);
}

void base64(const std::string& text) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // Encoding then either decoder gives the bytes back.
  const std::string encoded = base64Encode(bytes);
  if (base64Decode(encoded) != std::vector<uint8_t>(bytes.begin(), bytes.end())) std::abort();
  auto strict = decodeStrictBase64(encoded);
  if (!strict || *strict != std::vector<uint8_t>(bytes.begin(), bytes.end())) std::abort();
  (void)base64Decode(text);
  // What the strict decoder takes (unused low bits may be set) encodes to text that decodes the same.
  if (auto decoded = decodeStrictBase64(text))
    if (decodeStrictBase64(base64Encode(*decoded)) != decoded) std::abort();
  (void)utf8Decode(bytes, true);
  (void)utf8Decode(bytes, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) urls(text);
  else base64(text);
  return 0;
}
