/*
 * Decides whether a name can be written into WGSL and hands out names that do not collide. Both
 * ways of claiming record their result in one set, so a name given by either is refused to the
 * other. Exact claims cannot adapt, so names that must survive unchanged have to be claimed before
 * generated ones.
 */
#include "wgsl/wgsl_names.h"

#include "wgsl_reserved_words.h"

#include <algorithm>
#include <array>

namespace metalair::wgsl {
namespace {

constexpr std::array<std::string_view, 18> kWriterBuiltins = {
    "bool",          "u32",
    "i32",           "f32",
    "vec2",          "vec3",
    "vec4",          "array",
    "sampler",       "texture_2d",
    "abs",           "floor",
    "sign",          "select",
    "pack2x16float", "unpack2x16float",
    "textureSample", "textureSampleLevel",
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_wgsl_identifier(std::string_view name) {
  if (name.empty() || name == "_" || name.starts_with("__")) return false;
  if (!is_letter(name[0]) && name[0] != '_') return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_letter(c) || is_digit(c) || c == '_'; });
}

bool is_reserved_word(std::string_view name) { return tarvo::wgsl::is_reserved_word(name); }

bool is_writer_builtin(std::string_view name) {
  return std::find(kWriterBuiltins.begin(), kWriterBuiltins.end(), name) != kWriterBuiltins.end();
}

bool Namespace::usable(const std::string& name) const {
  return is_wgsl_identifier(name) && !tarvo::wgsl::must_rename(name) && !is_writer_builtin(name) && !taken_.count(name);
}

std::optional<std::string> Namespace::claim_exact(const std::string& name) {
  if (!is_wgsl_identifier(name)) return "entry point name \"" + name + "\" is not a valid WGSL identifier";
  if (is_reserved_word(name)) return "entry point name " + name + " is a reserved WGSL word";
  if (is_writer_builtin(name)) return "entry point name " + name + " would shadow a WGSL builtin";
  if (taken_.count(name)) return "entry point name " + name + " is declared twice";
  taken_.insert(name);
  return std::nullopt;
}

// Example: "2d-map" becomes "2d_map", then "v2d_map"; if that is already taken, the result is
// "v2d_map_1".
std::string Namespace::claim(std::string_view desired) {
  std::string base;
  for (char c : desired) base.push_back(is_letter(c) || is_digit(c) || c == '_' ? c : '_');
  if (base.empty() || is_digit(base[0])) base.insert(0, "v");
  // The prefix turns "__x" into "v__x" and "_" into "v_". From here the base is a valid
  // identifier, and so is the base with a suffix, so the loop only has to step past refused or
  // taken names.
  if (base.starts_with("__") || base == "_") base.insert(0, "v");
  std::string name = base;
  for (std::uint32_t n = 1; !usable(name); ++n) name = base + "_" + std::to_string(n);
  taken_.insert(name);
  return name;
}

}  // namespace metalair::wgsl
