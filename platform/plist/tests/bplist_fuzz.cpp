// Decoding arbitrary bytes never crashes, and whatever decodes survives a round trip:
// re-encoding it, decoding that and encoding again gives the same bytes (bytes, not
// values, are compared so that NaN reals count as equal).
#include <cstdlib>

#include "platform/plist/bplist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvo::plist;
  auto v = decodeBinary({data, size}, nullptr, DecodeLimits{.maxValues = 1u << 16, .maxDepth = 128});
  if (!v) return 0;
  auto bytes = encodeBinary(*v);
  if (!bytes) std::abort();  // everything the decoder yields is encodable
  auto again = decodeBinary(*bytes);
  if (!again) std::abort();
  if (encodeBinary(*again) != bytes) std::abort();
  return 0;
}
