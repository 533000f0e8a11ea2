// Describe mode: metadata for every function of a library and the render bindings of its
// vertex and fragment functions, without WGSL.
#include "decode_module.h"
#include "lowering.h"
#include "render/render_reflection.h"

namespace metalair {

// A library describes as far as it can be read: a function that cannot is listed with its refusal
// (an "unsupported" annotation) and has no bindings; the others are described in full.
AirOutcome<std::string> describe_air_library(std::span<const std::uint8_t>, const AirLibrary& library) {
  auto table = collect_render_bindings(library, true);
  if (!table.ok()) return table.take_error();
  auto functions = describe_library_functions(library, table.value(), true);
  if (!functions.ok()) return functions.take_error();
  std::string bindings;
  for (const AirLibraryEntry& entry : library) {
    if (entry.type != 0 && entry.type != 1) continue;
    const bool vertex = entry.type == 0;
    if (table.value().refused.count(entry.name)) continue;  // its function entry says why
    auto decoded = decode_air_module(entry.bitcode, entry.name, false, vertex ? "air.vertex" : "air.fragment");
    if (!decoded.ok()) return air_error(decoded.error().message);
    auto entries = describe_render_bindings(decoded.value(), vertex, table.value());
    if (!entries.ok()) return entries.take_error();
    for (const std::string& text : entries.value()) bindings += (bindings.empty() ? "" : ",") + text;
  }
  return "{\"version\":4,\"shader\":{\"vertexEntry\":null,\"fragmentEntry\":null,\"computeEntry\":null},\"functions\":[" +
         functions.value() + "],\"bindings\":[" + bindings + "]}";
}

}  // namespace metalair
