// libFuzzer entry: JSON from files, pages and sockets through the bounded reader. A document
// reads or is refused with a reason; what reads is within the depth bound, writes out and reads
// back the same, and the text-only depth check agrees with the reader.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/BoundedJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks a small depth bound, so that the bound is reached often.
  const std::size_t limit = 1 + data[0] % 16;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const tarvo::JSONRead read = tarvo::readJSON(text, limit);
  if (read.error) {
    if (!read.value.is_discarded()) std::abort();
    return 0;
  }
  if (read.value.is_discarded() || text.find('\0') != std::string_view::npos) std::abort();
  if (!tarvo::jsonDepthWithin(text, limit)) std::abort();
  const std::string written = read.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const tarvo::JSONRead again = tarvo::readJSON(written, limit);
  if (again.error) std::abort();
  if (again.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) != written) std::abort();
  return 0;
}
