/*
 * Holds the rules that users of the module share: which expressions need an emit statement, how
 * equal types come to share one handle, and what size and alignment non-bool scalars and vectors
 * have in host-shareable memory.
 */
#include "wgsl/wgsl_module.h"

namespace metalair::wgsl {

bool needs_emit(const Expression& expression) {
  return !std::holds_alternative<expr::Literal>(expression) && !std::holds_alternative<expr::GlobalRef>(expression) &&
         !std::holds_alternative<expr::ArgumentRef>(expression);
}

TypeHandle Module::add_type(const Type& type) {
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (types[i] == type) return TypeHandle(i);
  }
  types.push_back(type);
  return TypeHandle(types.size() - 1);
}

std::optional<Layout> layout_of(const Type& type) {
  if (const auto* scalar = std::get_if<type::ScalarType>(&type)) {
    if (scalar->kind == Scalar::Bool) return std::nullopt;
    return Layout{4, 4};
  }
  if (const auto* vector = std::get_if<type::VectorType>(&type)) {
    if (vector->kind == Scalar::Bool) return std::nullopt;
    switch (vector->size) {
      case 2: return Layout{8, 8};
      // A vec3 occupies 12 bytes but aligns to 16, so in an array its elements lie 16 bytes apart.
      case 3: return Layout{12, 16};
      case 4: return Layout{16, 16};
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace metalair::wgsl
