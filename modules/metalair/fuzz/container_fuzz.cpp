// libFuzzer entry: the Metal library container parser over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "container.h"
#include "fuzz/output_bound.h"
#include "lowering.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = metalair::parse_metal_library({data, size});
  if (!parsed.ok()) return 0;
  // Every range must lie inside the input: touching its ends lets the sanitizer check that.
  unsigned sum = 0;
  for (const auto& entry : parsed.value()) {
    if (!entry.bitcode.empty()) sum += entry.bitcode.front() + entry.bitcode.back();
    sum += entry.name.size();
  }
  // A library of visible functions that lowers writes WGSL in proportion to its bytes.
  auto lowered = metalair::lower_stitchable_library({data, size});
  if (lowered.ok()) metalair::fuzz::check_output_bound(lowered.value().wgsl.size(), size);
  return sum == 0xFFFFFFFFu ? -1 : 0;
}
