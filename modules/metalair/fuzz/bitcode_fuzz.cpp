// libFuzzer entry: the AIR decoder (bitstream reader, tables, entry metadata and bodies) over
// arbitrary bytes, asked for each root with the function name the fixtures use for it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "debug_form.h"
#include "decode_module.h"
#include "fuzz/output_bound.h"
#include "lowering.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr struct {
    const char* name;
    const char* root;
  } kEntries[] = {{"add_arrays", "air.kernel"},
                  {"vertex_main", "air.vertex"},
                  {"fragment_main", "air.fragment"},
                  {"scale", "air.visible"}};
  const std::span<const std::uint8_t> bytes(data, size);
  for (const auto& entry : kEntries) {
    for (const bool bodies : {true, false}) {
      auto decoded = metalair::decode_air_module(bytes, entry.name, bodies, entry.root);
      if (!decoded.ok()) break;
      // Render what lowering messages would embed.
      for (const auto& inst : decoded.value().insts) (void)metalair::debug_form(inst);
      for (const auto& value : decoded.value().values) (void)metalair::debug_form(value);
      for (const auto& type : decoded.value().types) (void)metalair::debug_form(type);
      // A kernel that lowers writes WGSL in proportion to its bitcode, never more.
      if (bodies && entry.root == std::string_view("air.kernel")) {
        auto lowered = metalair::lower_air_kernel(decoded.value(), 8, 1, 1);
        if (lowered.ok()) metalair::fuzz::check_output_bound(lowered.value().wgsl.size(), size);
      }
    }
  }
  return 0;
}
