/*
 * Computes the type of each expression of one function and checks its operands on the way.
 * Expressions are visited in index order and each result is appended to a list, which is where
 * later expressions look up their operands. A reference to a buffer variable starts as a pointer,
 * keeps its address space, access and root variable through indexing, and becomes a plain value at
 * a load. The first broken rule ends the run with a message naming the expression and the
 * function. The text helpers at the end spell types as WGSL.
 */
#include "wgsl/wgsl_resolve.h"

#include <utility>

namespace metalair::wgsl {
namespace {

using Outcome = std::variant<Resolved, ResolveFailure>;

Resolved value_of(Type type) { return Resolved{std::move(type)}; }

bool is_numeric(Scalar kind) { return kind != Scalar::Bool; }
bool is_integer(Scalar kind) { return kind == Scalar::U32 || kind == Scalar::I32; }

// Scalar kind and lane count of a scalar or vector value; none for anything else.
std::optional<std::pair<Scalar, std::uint32_t>> shape_of(const Resolved& r) {
  // A pointer has no shape even when it points to a scalar, so every rule built on shapes refuses
  // a pointer until it has been loaded.
  if (r.pointer) return std::nullopt;
  if (const auto* s = std::get_if<type::ScalarType>(&r.type)) return std::make_pair(s->kind, 1u);
  if (const auto* v = std::get_if<type::VectorType>(&r.type)) return std::make_pair(v->kind, v->size);
  return std::nullopt;
}

// One lane means a scalar, because a vector of width 1 does not exist in WGSL. This is the inverse
// of shape_of.
Type shaped(Scalar kind, std::uint32_t lanes) {
  if (lanes == 1) return type::ScalarType{kind};
  return type::VectorType{kind, lanes};
}

// Holds the state of one pass over one function. run moves the result list out, so an instance
// serves for a single call.
class Resolver {
 public:
  Resolver(const Module& module, const Function& function) : module_(module), function_(function) {}

  std::variant<std::vector<Resolved>, ResolveFailure> run() {
    for (std::size_t i = 0; i < function_.expressions.size(); ++i) {
      // Must be set before the visit: operand compares handles with it, and at this point it
      // equals the number of results stored so far.
      current_ = ExprHandle(i);
      Outcome outcome = std::visit([this](const auto& e) { return resolve(e); }, function_.expressions[i]);
      if (auto* failure = std::get_if<ResolveFailure>(&outcome)) {
        return ResolveFailure{"expression " + std::to_string(i) + " of function " + function_.name + ": " +
                              failure->message};
      }
      // Appending only after resolve has returned keeps the operand pointers used inside resolve
      // valid, since growing the vector may move its elements.
      resolved_.push_back(std::move(std::get<Resolved>(outcome)));
    }
    return std::move(resolved_);
  }

 private:
  // Refuses the expression itself and later ones, which rules out cycles and also keeps the lookup
  // within the results stored so far. Callers must test for null before using the result.
  const Resolved* operand(ExprHandle handle) const { return handle < current_ ? &resolved_[handle] : nullptr; }

  std::optional<Type> type_at(TypeHandle handle) const {
    if (handle >= module_.types.size()) return std::nullopt;
    return module_.types[handle];
  }

  static Outcome fail(std::string message) { return ResolveFailure{std::move(message)}; }

  Outcome resolve(const expr::Literal& e) const {
    if (e.kind == Scalar::Bool && e.bits > 1) return fail("boolean literal is neither true nor false");
    // The mask selects the exponent bits of a 32-bit float; all ones there means infinity or NaN.
    // 0x3F800000 (1.0) passes, 0x7F800000 (infinity) fails.
    if (e.kind == Scalar::F32 && (e.bits & 0x7F800000u) == 0x7F800000u) return fail("float literal is not finite");
    return value_of(type::ScalarType{e.kind});
  }

  Outcome resolve(const expr::GlobalRef& e) const {
    if (e.global >= module_.globals.size()) return fail("global variable reference is out of range");
    const GlobalVariable& global = module_.globals[e.global];
    auto type = type_at(global.type);
    if (!type) return fail("global variable type is out of range");
    // Textures and samplers are used directly as values. Variables in the other spaces become
    // pointers and need a load before their content can be used.
    if (global.space == AddressSpace::Handle) return value_of(*type);
    return Resolved{*type, true, global.space, global.access, e.global};
  }

  Outcome resolve(const expr::ArgumentRef& e) const {
    if (e.index >= function_.arguments.size()) return fail("argument reference is out of range");
    auto type = type_at(function_.arguments[e.index].type);
    if (!type) return fail("argument type is out of range");
    return value_of(*type);
  }

  // Indexing a pointer to an array gives a pointer to the element, while indexing a vector value
  // gives a scalar value. A pointer to a vector is refused, so the vector has to be loaded before
  // a component is taken.
  Outcome element_of(const Resolved& base, std::optional<std::uint32_t> constant_index) const {
    if (base.pointer) {
      const auto* array = std::get_if<type::RuntimeArray>(&base.type);
      if (!array) return fail("indexed pointer does not point to an array");
      auto element = type_at(array->element);
      if (!element) return fail("array element type is out of range");
      // Space, access and root are handed on from the base, so a later store through the element
      // is still judged by the access of the variable it belongs to.
      return Resolved{*element, true, base.space, base.access, base.root};
    }
    const auto* vector = std::get_if<type::VectorType>(&base.type);
    if (!vector) return fail("indexed value is not a vector");
    // Constant indices are checked against vectors only, as a runtime array has no length in its
    // type. On a vec3, index 2 passes and index 3 fails.
    if (constant_index && *constant_index >= vector->size) return fail("vector component index is out of range");
    return value_of(type::ScalarType{vector->kind});
  }

  Outcome resolve(const expr::Access& e) const {
    const Resolved* base = operand(e.base);
    const Resolved* index = operand(e.index);
    if (!base || !index) return fail("operand is not an earlier expression");
    auto shape = shape_of(*index);
    if (!shape || shape->second != 1 || !is_integer(shape->first)) return fail("index is not an integer scalar");
    // A computed index has no known value here, so no bound is checked.
    return element_of(*base, std::nullopt);
  }

  Outcome resolve(const expr::AccessIndex& e) const {
    const Resolved* base = operand(e.base);
    if (!base) return fail("operand is not an earlier expression");
    return element_of(*base, e.index);
  }

  Outcome resolve(const expr::Load& e) const {
    const Resolved* pointer = operand(e.pointer);
    if (!pointer) return fail("operand is not an earlier expression");
    if (!pointer->pointer) return fail("load from a value that is not a pointer");
    if (!layout_of(pointer->type)) return fail("loaded type is not a scalar or vector");
    // The result drops the pointer flag, space and root: what was loaded is an ordinary value of
    // the pointee type.
    return value_of(pointer->type);
  }

  Outcome resolve(const expr::Binary& e) const {
    const Resolved* left = operand(e.left);
    const Resolved* right = operand(e.right);
    if (!left || !right) return fail("operand is not an earlier expression");
    auto l = shape_of(*left);
    auto r = shape_of(*right);
    if (!l || !r) return fail("binary operand is not a scalar or vector");
    switch (e.op) {
      case BinaryOp::Add:
      case BinaryOp::Subtract:
      case BinaryOp::Multiply:
      case BinaryOp::Divide:
        // Comparing the shapes covers kind and lane count at once. There is no mixing of scalar
        // and vector: vec3<f32> times f32 fails, although WGSL itself would accept it.
        if (l != r || !is_numeric(l->first)) return fail("arithmetic operands differ or are not numeric");
        return value_of(left->type);
      case BinaryOp::And:
      case BinaryOp::Or:
      case BinaryOp::Xor:
        // Booleans pass for And and Or, but the next line stops them for Xor.
        if (l != r || l->first == Scalar::F32) return fail("bitwise operands differ or are not integers");
        if (e.op == BinaryOp::Xor && l->first == Scalar::Bool) return fail("xor of booleans");
        return value_of(left->type);
      case BinaryOp::ShiftLeft:
        // The shift count is u32 even when the shifted value is i32, so the kinds may differ while
        // the lanes must match. vec2<i32> shifted by vec2<u32> passes; shifted by a single u32 it
        // fails.
        if (!is_integer(l->first) || r->first != Scalar::U32 || l->second != r->second) {
          return fail("shift operands are not an integer and a u32 of the same shape");
        }
        return value_of(left->type);
      case BinaryOp::Less:
      case BinaryOp::LessEqual:
      case BinaryOp::Greater:
      case BinaryOp::GreaterEqual:
        if (l != r || !is_numeric(l->first)) return fail("compared operands differ or are not numeric");
        // The comparison works lane by lane: two vec3<f32> operands give a vec3<bool>, two f32
        // operands a bool.
        return value_of(shaped(Scalar::Bool, l->second));
      case BinaryOp::Equal:
      case BinaryOp::NotEqual:
        // Unlike the ordered comparisons above, equality also accepts booleans.
        if (l != r) return fail("compared operands differ");
        return value_of(shaped(Scalar::Bool, l->second));
    }
    return fail("unknown binary operator");
  }

  Outcome resolve(const expr::Compose& e) const {
    auto type = type_at(e.type);
    if (!type) return fail("composed type is out of range");
    const auto* vector = std::get_if<type::VectorType>(&*type);
    if (!vector) return fail("composed type is not a vector");
    // Counts lanes, not components, so vectors can be parts: a vec2<f32> and two f32 give 2 + 1 +
    // 1 = 4 and fill a vec4<f32>. A lone f32 gives 1 and fails, so a repeated value has to be
    // listed once per lane.
    std::uint32_t lanes = 0;
    for (ExprHandle component : e.components) {
      const Resolved* c = operand(component);
      if (!c) return fail("operand is not an earlier expression");
      auto shape = shape_of(*c);
      if (!shape || shape->first != vector->kind) return fail("component type differs from the vector element");
      lanes += shape->second;
    }
    if (lanes != vector->size) return fail("component count differs from the vector width");
    return value_of(*type);
  }

  Outcome resolve(const expr::Math& e) const {
    std::vector<std::pair<Scalar, std::uint32_t>> shapes;
    for (ExprHandle arg : e.args) {
      const Resolved* a = operand(arg);
      if (!a) return fail("operand is not an earlier expression");
      auto shape = shape_of(*a);
      if (!shape) return fail("math argument is not a scalar or vector");
      shapes.push_back(*shape);
    }
    // Checked before the first shape is read, which would not exist for an empty argument list.
    if (shapes.size() != 1) return fail("math function takes one argument");
    const auto [kind, lanes] = shapes[0];
    switch (e.function) {
      case MathFunction::Abs:
        if (!is_numeric(kind)) return fail("abs of a boolean");
        return value_of(shaped(kind, lanes));
      case MathFunction::Floor:
        if (kind != Scalar::F32) return fail("floor of a non-float");
        return value_of(shaped(kind, lanes));
      case MathFunction::Sign:
        if (kind != Scalar::F32 && kind != Scalar::I32) return fail("sign of an unsigned or boolean value");
        return value_of(shaped(kind, lanes));
      // Two floats are packed into one u32, so the result has neither the kind nor the lanes of
      // the argument. Unpacking below reverses this.
      case MathFunction::Pack2x16Float:
        if (kind != Scalar::F32 || lanes != 2) return fail("pack2x16float takes a vec2<f32>");
        return value_of(type::ScalarType{Scalar::U32});
      case MathFunction::Unpack2x16Float:
        if (kind != Scalar::U32 || lanes != 1) return fail("unpack2x16float takes a u32");
        return value_of(type::VectorType{Scalar::F32, 2});
    }
    return fail("unknown math function");
  }

  Outcome resolve(const expr::Select& e) const {
    const Resolved* reject = operand(e.reject);
    const Resolved* accept = operand(e.accept);
    const Resolved* condition = operand(e.condition);
    if (!reject || !accept || !condition) return fail("operand is not an earlier expression");
    auto r = shape_of(*reject);
    auto a = shape_of(*accept);
    auto c = shape_of(*condition);
    // Once the first shape is known to exist, the inequality also catches a second operand without
    // a shape.
    if (!r || r != a) return fail("select operands differ or are not scalars or vectors");
    // A single bool picks one whole operand, a boolean vector picks per lane. For vec3 operands
    // the condition may be bool or vec3<bool>, but not vec2<bool>.
    if (!c || c->first != Scalar::Bool || (c->second != 1 && c->second != r->second)) {
      return fail("select condition is not a boolean of the operands' shape");
    }
    return value_of(reject->type);
  }

  Outcome resolve(const expr::Convert& e) const {
    const Resolved* value = operand(e.value);
    if (!value) return fail("operand is not an earlier expression");
    auto shape = shape_of(*value);
    if (!shape) return fail("converted value is not a scalar or vector");
    // Only the scalar kind changes: a vec3<u32> converted to F32 becomes vec3<f32>.
    return value_of(shaped(e.to, shape->second));
  }

  Outcome resolve(const expr::ImageSample& e) const {
    const Resolved* image = operand(e.image);
    const Resolved* sampler = operand(e.sampler);
    const Resolved* coordinate = operand(e.coordinate);
    if (!image || !sampler || !coordinate) return fail("operand is not an earlier expression");
    // The image must be a direct reference to a global, not merely a value of texture type.
    // Reading the expression by handle is in range because operand has already accepted that
    // handle.
    if (!std::holds_alternative<expr::GlobalRef>(function_.expressions[e.image]) ||
        !std::holds_alternative<type::Texture2dFloat>(image->type)) {
      return fail("sampled image is not a texture_2d<f32> variable");
    }
    if (!std::holds_alternative<expr::GlobalRef>(function_.expressions[e.sampler]) ||
        !std::holds_alternative<type::Sampler>(sampler->type)) {
      return fail("sampler is not a sampler variable");
    }
    // An empty shape never equals a pair, so pointers and handles fail here as well.
    if (shape_of(*coordinate) != std::make_pair(Scalar::F32, 2u)) return fail("coordinates are not a vec2<f32>");
    if (e.level) {
      const Resolved* level = operand(*e.level);
      if (!level) return fail("operand is not an earlier expression");
      if (shape_of(*level) != std::make_pair(Scalar::F32, 1u)) return fail("sample level is not an f32");
    }
    // Sampling gives four floats with or without an explicit level.
    return value_of(type::VectorType{Scalar::F32, 4});
  }

  const Module& module_;
  const Function& function_;
  ExprHandle current_ = 0;
  std::vector<Resolved> resolved_;
};

}  // namespace

// On success the list runs parallel to the function's expressions, so an expression handle indexes
// both.
std::variant<std::vector<Resolved>, ResolveFailure> resolve_function(const Module& module, const Function& function) {
  return Resolver(module, function).run();
}

std::string scalar_text(Scalar kind) {
  switch (kind) {
    case Scalar::Bool: return "bool";
    case Scalar::U32: return "u32";
    case Scalar::I32: return "i32";
    case Scalar::F32: return "f32";
  }
  return "f32";
}

std::string type_text(const Module& module, const Type& type) {
  if (const auto* s = std::get_if<type::ScalarType>(&type)) return scalar_text(s->kind);
  if (const auto* v = std::get_if<type::VectorType>(&type)) {
    return "vec" + std::to_string(v->size) + "<" + scalar_text(v->kind) + ">";
  }
  if (const auto* a = std::get_if<type::RuntimeArray>(&type)) {
    // Keeps the lookup in range, so a type can be printed even when its element handle is invalid.
    if (a->element >= module.types.size()) return "array<?>";
    return "array<" + type_text(module, module.types[a->element]) + ">";
  }
  if (std::holds_alternative<type::Texture2dFloat>(type)) return "texture_2d<f32>";
  return "sampler";
}

}  // namespace metalair::wgsl
