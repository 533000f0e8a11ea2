/*
 * Decides whether a texture sampling call has the one shape and the fixed options that are
 * supported, and reads constant vector lane indices. Small lookups into the module's type and
 * value tables return null or false for bad ids, so the public checks can chain them and report
 * one error. The call check settles the signature first, because the option check depends on its
 * argument count and types.
 */
#include "lower/sample_call.h"

namespace metalair {
namespace {

const AirType* type_at(const std::vector<AirType>& types, TypeId id) {
  return id < types.size() ? &types[id] : nullptr;
}

// Null covers both an id past the table and a type of another sort, so callers need a single test.
template <class T>
const T* type_as(const std::vector<AirType>& types, TypeId id) {
  const AirType* t = type_at(types, id);
  return t ? std::get_if<T>(t) : nullptr;
}

bool is_int(const std::vector<AirType>& types, TypeId id, std::uint64_t bits) {
  const auto* i = type_as<air_type::Int>(types, id);
  return i && i->bits == bits;
}

bool is_float32(const std::vector<AirType>& types, TypeId id) {
  const auto* f = type_as<air_type::Float>(types, id);
  return f && f->bits == 32;
}

bool is_vector_of(const std::vector<AirType>& types, TypeId id, std::uint32_t width, bool floats) {
  const auto* v = type_as<air_type::Vector>(types, id);
  if (!v || v->width != width) return false;
  return floats ? is_float32(types, v->element) : is_int(types, v->element, 32);
}

bool is_opaque_pointer(const std::vector<AirType>& types, TypeId id, std::uint64_t space, std::string_view name) {
  const auto* p = type_as<air_type::Ptr>(types, id);
  if (!p || p->space != space) return false;
  const auto* opaque = type_as<air_type::Opaque>(types, p->pointee);
  return opaque && opaque->name == name;
}

const AirValue* value_at(const AirModule& module, ValueId id) {
  return id < module.values.size() ? &module.values[id] : nullptr;
}

// The constant's own type must be the given type id as well; an equal number of a different type
// does not match.
bool is_int_constant(const AirModule& module, ValueId id, TypeId type, std::int64_t wanted) {
  const AirValue* v = value_at(module, id);
  const auto* i = v ? std::get_if<air_value::Int>(v) : nullptr;
  return i && i->ty == type && i->value == wanted;
}

bool is_zero_constant(const AirModule& module, ValueId id, TypeId type) {
  const AirValue* v = value_at(module, id);
  const auto* z = v ? std::get_if<air_value::Zero>(v) : nullptr;
  return z && z->ty == type;
}

// Accepts either a zero constant or a float whose bits are all clear. Negative zero has its sign
// bit set, so it is refused.
bool is_positive_zero_float(const AirModule& module, ValueId id, TypeId type) {
  if (is_zero_constant(module, id, type)) return true;
  const AirValue* v = value_at(module, id);
  const auto* f = v ? std::get_if<air_value::Float>(v) : nullptr;
  return f && f->ty == type && f->bits == 0;
}

}  // namespace

bool is_sample_result_type(const std::vector<AirType>& types, TypeId type) {
  const auto* s = type_as<air_type::Struct>(types, type);
  return s && !s->packed && s->elements.size() == 2 && is_vector_of(types, s->elements[0], 4, true) &&
         is_int(types, s->elements[1], 8);
}

AirStatus check_sample_call(const AirModule& module, TypeId function_type, const std::vector<ValueId>& args) {
  const auto& types = module.types;
  const auto* func = type_as<air_type::Func>(types, function_type);
  if (!func) return air_error("AIR sample call type is malformed");
  const auto& p = func->params;
  // The two size tests come first so that short-circuiting protects the indexing of p, and of args
  // in the option check.
  const bool signature = args.size() == 9 && p.size() == 9 && is_sample_result_type(types, func->ret) &&
                         is_opaque_pointer(types, p[0], 1, "struct._texture_2d_t") &&
                         is_opaque_pointer(types, p[1], 2, "struct._sampler_t") && is_vector_of(types, p[2], 2, true) &&
                         is_int(types, p[3], 1) && is_vector_of(types, p[4], 2, false) && is_int(types, p[5], 1) &&
                         is_float32(types, p[6]) && is_float32(types, p[7]) && is_int(types, p[8], 32);
  if (!signature) return air_error("AIR sample_texture_2d signature is unsupported");
  // The flag in args[3] is one bit wide, and a set bit read as a signed number is -1, so -1 here
  // means true. The offset in args[4] must be a zero constant of its vector type.
  const bool options = is_int_constant(module, args[3], p[3], -1) && is_zero_constant(module, args[4], p[4]) &&
                       is_int_constant(module, args[5], p[5], 0) && is_positive_zero_float(module, args[6], p[6]) &&
                       is_positive_zero_float(module, args[7], p[7]) && is_int_constant(module, args[8], p[8], 0);
  if (!options) {
    return air_error("AIR sample_texture_2d options require normalized coordinates, zero offset and default level");
  }
  // An empty status means the call passed.
  return std::nullopt;
}

AirOutcome<std::uint32_t> constant_vector_index(const AirModule& module, ValueId value, std::uint32_t width) {
  const AirValue* v = value_at(module, value);
  const auto* i = v ? std::get_if<air_value::Int>(v) : nullptr;
  // Takes 32-bit or 64-bit constants from 0 to width - 1, so width 4 allows 0 to 3. Being below a
  // 32-bit width, the value survives the narrowing.
  if (i && (is_int(module.types, i->ty, 32) || is_int(module.types, i->ty, 64)) && i->value >= 0 &&
      std::uint64_t(i->value) < width) {
    return std::uint32_t(i->value);
  }
  return air_error("AIR vector index must be an in-range constant integer");
}

}  // namespace metalair
