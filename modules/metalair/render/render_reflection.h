// What the vertex and fragment functions of a library declare: their resources, their stage
// output, their metadata entries, and the library-wide binding numbers of their resources.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "air_error.h"
#include "air_model.h"
#include "container.h"
#include "wgsl/wgsl_module.h"

namespace metalair {

bool is_float4_type(const std::vector<AirType>& types, TypeId type);

struct RenderResource {
  std::string kind;  // "buffer", "texture" or "sampler"
  std::uint64_t index = 0;
  std::string data_type;
};

AirOutcome<std::optional<RenderResource>> render_resource_of(const AirModule& module, std::size_t k);

struct RenderStageOutput {
  wgsl::Binding result_binding;
  std::string attribute;  // the stage output attribute object as JSON
};
AirOutcome<RenderStageOutput> render_stage_output(const AirModule& module, bool vertex);

// One binding number in group 0 per resource argument of every vertex and fragment function.
struct RenderBindingTable {
  std::map<std::pair<std::string, std::uint32_t>, std::uint32_t> bindings;
  std::set<std::uint32_t> used;
  // Functions passed over by a table that skips refusals, with the refusal.
  std::map<std::string, std::string> refused;
};

// With `skip_refused`, a function whose metadata is refused gets no bindings instead of failing the
// whole table (describe mode tells what it can).
AirOutcome<RenderBindingTable> collect_render_bindings(const AirLibrary& library, bool skip_refused = false);
std::uint32_t render_binding_of(const RenderBindingTable& table, const std::string& function, std::uint32_t k);

AirOutcome<std::string> render_function_entry(const AirModule& module, bool vertex, const RenderBindingTable& table);
AirOutcome<std::vector<std::string>> describe_render_bindings(const AirModule& module, bool vertex,
                                                              const RenderBindingTable& table);
// Every function entry of the library in library order, joined with ",". With `skip_refused`, a
// function that cannot be described gets an entry with its name, its qualifier and an
// "unsupported" annotation holding the refusal, instead of failing the whole walk.
AirOutcome<std::string> describe_library_functions(const AirLibrary& library, const RenderBindingTable& table,
                                                   bool skip_refused = false);

}  // namespace metalair
