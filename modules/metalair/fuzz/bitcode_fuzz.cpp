// libFuzzer entry: the AIR decoder (bitstream reader, tables, entry metadata and bodies) over
// arbitrary bytes, asked for each root with the function name the fixtures use for it.
#include <cstddef>
#include <cstdint>

#include "debug_form.h"
#include "decode_module.h"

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
    }
  }
  return 0;
}
