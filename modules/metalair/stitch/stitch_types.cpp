/*
 * Maps the types of a visible function to one small form, a float width of 16 or 32 bits and 1 to
 * 4 lanes, and writes the function's metadata entry as JSON. Return type and parameters go through
 * the same steps: resolve the AIR type id, spell it as an MSL name, and compare that with the name
 * the module's metadata declares. The first mismatch or unsupported type ends the work with an
 * error, so no partial JSON is returned.
 */
#include "stitch/stitch_types.h"

#include <algorithm>

#include "debug_form.h"
#include "lower/json_text.h"

namespace metalair {

AirOutcome<StitchType> stitch_type_of(const std::vector<AirType>& types, TypeId type) {
  // With the id past the table there is no type to print, so the message gives the id itself.
  if (type >= types.size()) {
    return air_error(format_message("AIR stitchable type {} is unsupported", {"id " + std::to_string(type)}));
  }
  // Gives 0 for an id out of range, a non-float or another float width. The range check matters
  // for vector elements, whose ids have not been checked before.
  auto float_bits = [&](TypeId id) -> std::uint8_t {
    const auto* f = id < types.size() ? std::get_if<air_type::Float>(&types[id]) : nullptr;
    return f && (f->bits == 16 || f->bits == 32) ? f->bits : 0;
  };
  if (const std::uint8_t bits = float_bits(type)) return StitchType{bits, 1};
  if (const auto* vector = std::get_if<air_type::Vector>(&types[type]);
      vector && vector->width >= 2 && vector->width <= 4) {
    const std::uint8_t bits = float_bits(vector->element);
    if (!bits) return air_error("AIR stitchable vector element type is unsupported");
    return StitchType{bits, vector->width};
  }
  return air_error(format_message("AIR stitchable type {} is unsupported", {debug_form(types[type])}));
}

std::string msl_stitch_type_name(StitchType type) {
  std::string name = type.bits == 16 ? "half" : "float";
  if (type.width > 1) name += std::to_string(type.width);
  return name;
}

std::string wgsl_stitch_type_text(StitchType type) {
  return type.width == 1 ? "f32" : "vec" + std::to_string(type.width) + "f";
}

AirOutcome<std::string> stitchable_function_metadata(const AirModule& module) {
  auto ret = stitch_type_of(module.types, module.ret);
  if (!ret.ok()) return ret.take_error();
  // Absent output metadata fails like a wrong name. A 4-wide 16-bit return must be declared as
  // exactly "half4".
  if (!module.visible_output || *module.visible_output != msl_stitch_type_name(ret.value())) {
    return air_error("AIR visible return metadata does not match its LLVM type");
  }
  std::string parameters;
  const std::size_t count = std::min(module.params.size(), module.args.size());
  for (std::size_t i = 0; i < count; ++i) {
    auto param = stitch_type_of(module.types, module.params[i]);
    if (!param.ok()) return param.take_error();
    const AirArg& arg = module.args[i];
    if (!std::holds_alternative<air_arg_kind::Visible>(arg.kind) ||
        arg.type_name != msl_stitch_type_name(param.value())) {
      return air_error(format_message("AIR visible parameter {} metadata does not match its LLVM type", {arg.name}));
    }
    // The text is still empty only before the first parameter, so commas fall between entries.
    if (!parameters.empty()) parameters += ",";
    parameters += "{\"name\":" + write_json_string(arg.name) + ",\"mslType\":" + write_json_string(arg.type_name) +
                  ",\"wgslType\":" + write_json_string(wgsl_stitch_type_text(param.value())) +
                  ",\"attributes\":[],\"resource\":null}";
  }
  return "{\"name\":" + write_json_string(module.name) +
         ",\"qualifier\":\"\",\"returnType\":" + write_json_string(wgsl_stitch_type_text(ret.value())) +
         ",\"mslReturnType\":" + write_json_string(msl_stitch_type_name(ret.value())) +
         ",\"attributes\":[{\"name\":\"stitchable\",\"index\":null,\"value\":null}],\"parameters\":[" + parameters +
         "]}";
}

}  // namespace metalair
