/*
 * Checks a whole module and returns the first problem as text, or nothing when all checks pass.
 * Types come first, then globals, then each function: its interface, its expression types and
 * finally its body. The order matters, because later steps index the type, global and expression
 * tables without repeating range checks made earlier. Plain functions and entry points share the
 * same path, and a null entry point marks a plain function. Within a body, the checker tracks
 * which expressions have been emitted, where they are visible, and whether control flow may differ
 * between invocations.
 */
#include "wgsl/wgsl_validate.h"

#include <set>
#include <utility>

#include "wgsl/wgsl_resolve.h"

namespace metalair::wgsl {
namespace {

using Failure = std::optional<std::string>;

Failure check_types(const Module& module) {
  for (std::size_t i = 0; i < module.types.size(); ++i) {
    const Type& type = module.types[i];
    if (const auto* v = std::get_if<type::VectorType>(&type)) {
      if (v->size < 2 || v->size > 4) return "type " + std::to_string(i) + ": vector width must be 2 to 4";
    }
    if (const auto* a = std::get_if<type::RuntimeArray>(&type)) {
      // Has to come before the element type is read on the next line.
      if (a->element >= module.types.size()) return "type " + std::to_string(i) + ": array element is out of range";
      auto layout = layout_of(module.types[a->element]);
      if (!layout) return "type " + std::to_string(i) + ": array element is not host-shareable";
      // Rounds the element size up to a multiple of its alignment, as WGSL does for array strides.
      // Size 12 with alignment 16 gives (12 + 15) / 16 * 16 = 16 in integer division.
      const std::uint32_t stride = (layout->size + layout->alignment - 1) / layout->alignment * layout->alignment;
      if (a->stride != stride) {
        return "type " + std::to_string(i) + ": array stride " + std::to_string(a->stride) + " differs from the " +
               "element's " + std::to_string(stride);
      }
    }
  }
  return std::nullopt;
}

Failure check_globals(const Module& module) {
  // Group and binding pairs are unique across the whole module, even between variables that no
  // entry point uses together.
  std::set<std::pair<std::uint32_t, std::uint32_t>> bindings;
  for (const GlobalVariable& global : module.globals) {
    const std::string where = "global variable " + global.name + ": ";
    if (global.type >= module.types.size()) return where + "type is out of range";
    const Type& type = module.types[global.type];
    switch (global.space) {
      case AddressSpace::Storage:
        // A runtime array is accepted by its kind alone, since check_types has already examined
        // its element and stride. Uniform variables below have no such exception, so an array
        // cannot be one.
        if (!std::holds_alternative<type::RuntimeArray>(type) && !layout_of(type)) {
          return where + "storage type is not host-shareable";
        }
        break;
      case AddressSpace::Uniform:
        if (!layout_of(type)) return where + "uniform type is not a host-shareable scalar or vector";
        break;
      case AddressSpace::Handle:
        if (!std::holds_alternative<type::Texture2dFloat>(type) && !std::holds_alternative<type::Sampler>(type)) {
          return where + "handle type is not a texture or sampler";
        }
        break;
    }
    if (!bindings.insert({global.group, global.binding}).second) {
      return where + "binding (" + std::to_string(global.group) + ", " + std::to_string(global.binding) +
             ") is already used";
    }
  }
  return std::nullopt;
}

// Compares types by value, so two table entries with equal content both match. An out-of-range
// handle is simply no match.
bool is_type(const Module& module, TypeHandle handle, const Type& wanted) {
  return handle < module.types.size() && module.types[handle] == wanted;
}

const Type kU32 = type::ScalarType{Scalar::U32};
const Type kVec3U32 = type::VectorType{Scalar::U32, 3};
const Type kVec4F32 = type::VectorType{Scalar::F32, 4};

// Checks arguments and result against the stage. Its range checks on argument and result types are
// relied on later, when returned values are compared with the result type.
Failure check_interface(const Module& module, const Function& function, const EntryPoint* entry) {
  const std::string where = "function " + function.name + ": ";
  std::set<int> builtins;
  std::set<std::uint32_t> locations;
  for (const FunctionArgument& argument : function.arguments) {
    if (argument.type >= module.types.size() || !layout_of(module.types[argument.type])) {
      return where + "argument " + argument.name + " is not a scalar or vector";
    }
    if (!entry) {
      // Locations and builtins belong to the boundary of a pipeline stage, so a plain function
      // must have none and an entry point needs one on every argument.
      if (argument.binding) return where + "argument " + argument.name + " of a plain function has a binding";
      continue;
    }
    if (!argument.binding) return where + "entry point argument " + argument.name + " has no binding";
    if (const auto* location = std::get_if<Location>(&*argument.binding)) {
      if (entry->stage == ShaderStage::Compute) return where + "compute inputs cannot have locations";
      if (!locations.insert(location->index).second) return where + "location is used twice";
      continue;
    }
    const BuiltIn builtin = std::get<BuiltIn>(*argument.binding);
    if (!builtins.insert(int(builtin)).second) return where + "builtin input is used twice";
    // Each accepted builtin input is tied to one stage and one exact type. A GlobalInvocationId
    // declared as vec2<u32>, or used in a fragment entry point, fits none of the three cases.
    const bool fits = (builtin == BuiltIn::GlobalInvocationId && entry->stage == ShaderStage::Compute &&
                       is_type(module, argument.type, kVec3U32)) ||
                      (builtin == BuiltIn::VertexIndex && entry->stage == ShaderStage::Vertex &&
                       is_type(module, argument.type, kU32)) ||
                      (builtin == BuiltIn::Position && entry->stage == ShaderStage::Fragment &&
                       is_type(module, argument.type, kVec4F32));
    if (!fits) return where + "builtin input " + argument.name + " has the wrong stage or type";
  }
  if (function.result) {
    const FunctionResult& result = *function.result;
    if (result.type >= module.types.size() || !layout_of(module.types[result.type])) {
      return where + "result is not a scalar or vector";
    }
    if (!entry) {
      if (result.binding) return where + "result of a plain function has a binding";
    } else if (entry->stage == ShaderStage::Compute) {
      return where + "compute entry points return nothing";
    } else if (entry->stage == ShaderStage::Vertex) {
      // The binding is wrapped in the variant type so that it compares as a whole; a location
      // there is unequal as well.
      if (!result.binding || *result.binding != Binding(BuiltIn::Position) || !is_type(module, result.type, kVec4F32)) {
        return where + "vertex result must be the position builtin of type vec4<f32>";
      }
    } else if (!result.binding || !std::holds_alternative<Location>(*result.binding)) {
      return where + "fragment result must have a location";
    }
  } else if (entry && entry->stage == ShaderStage::Vertex) {
    // A missing result is an error for the vertex stage only: compute must not have one, and a
    // fragment entry point may go without.
    return where + "vertex entry points must return the position";
  }
  if (entry && entry->stage == ShaderStage::Compute) {
    // Every dimension is tested, so a size such as 8, 8, 0 is refused.
    for (std::uint32_t size : entry->workgroup_size) {
      if (size < 1) return where + "workgroup size must be at least 1";
    }
  }
  return std::nullopt;
}

// Walks one function whose expressions have already been resolved. Emission and non-uniformity are
// recorded per expression for the whole function, while visibility is passed along separately
// because it depends on the block.
class BodyChecker {
 public:
  BodyChecker(const Module& module, const Function& function, const EntryPoint* entry, Capabilities capabilities,
              std::vector<Resolved> resolved)
      : module_(module),
        function_(function),
        entry_(entry),
        capabilities_(capabilities),
        resolved_(std::move(resolved)),
        emitted_(function.expressions.size(), false),
        non_uniform_(function.expressions.size(), false) {}

  // All expressions are checked before the body, because the switch check reads the non-uniformity
  // worked out here.
  Failure run() {
    for (std::size_t i = 0; i < function_.expressions.size(); ++i) {
      if (auto failure = check_expression(ExprHandle(i))) return where() + *failure;
    }
    std::vector<bool> visible(function_.expressions.size(), false);
    if (auto failure = check_block(function_.body, visible, false)) return where() + *failure;
    // Comes after the body check, which guarantees that every switch has a default case;
    // terminates depends on that.
    if (function_.result && !terminates(function_.body)) return where() + "missing return at the end of the body";
    return std::nullopt;
  }

 private:
  std::string where() const { return "function " + function_.name + ": "; }

  // Marks an expression as non-uniform when its value may differ between invocations. The sources
  // are arguments and loads from writable storage, and the mark spreads to everything computed
  // from them.
  Failure check_expression(ExprHandle handle) {
    const Expression& expression = function_.expressions[handle];
    bool non_uniform = std::holds_alternative<expr::ArgumentRef>(expression);
    // Operands have lower handles than the expression using them, as resolve_function has made
    // sure, so their marks are already final. If expression 0 is an argument and expression 2 adds
    // it to a literal, 2 is marked too.
    for (ExprHandle operand : operands_of(expression)) non_uniform = non_uniform || non_uniform_[operand];
    if (const auto* load = std::get_if<expr::Load>(&expression)) {
      const Resolved& pointer = resolved_[load->pointer];
      // Other invocations may write to read-write storage, so a loaded value cannot be assumed
      // equal for all. A load from read-only storage is marked only when its pointer is, for
      // example through a non-uniform index.
      non_uniform =
          non_uniform || (pointer.space == AddressSpace::Storage && pointer.access == StorageAccess::ReadWrite);
    }
    non_uniform_[handle] = non_uniform;
    if (const auto* math = std::get_if<expr::Math>(&expression)) {
      const bool packing =
          math->function == MathFunction::Pack2x16Float || math->function == MathFunction::Unpack2x16Float;
      if (packing && !capabilities_.float16_in_float32) {
        return std::string("pack2x16float and unpack2x16float need the float16-in-float32 capability");
      }
    }
    if (const auto* global = std::get_if<expr::GlobalRef>(&expression)) {
      const GlobalVariable& variable = module_.globals[global->global];
      // The reference alone is enough to fail, whether or not a statement ever uses it.
      if (entry_ && entry_->stage == ShaderStage::Vertex && variable.space == AddressSpace::Storage &&
          variable.access == StorageAccess::ReadWrite) {
        return "vertex stage uses the writable storage variable " + variable.name;
      }
    }
    return std::nullopt;
  }

  // Statements carry raw handles that the resolver has not seen, so the range is tested before any
  // table is indexed. Expressions for which needs_emit is false can be used anywhere; the others
  // must be visible at this point.
  Failure use(ExprHandle handle, const std::vector<bool>& visible) const {
    if (handle >= function_.expressions.size()) return std::string("expression handle is out of range");
    if (needs_emit(function_.expressions[handle]) && !visible[handle]) {
      return "expression " + std::to_string(handle) + " is used before it is emitted";
    }
    return std::nullopt;
  }

  // Statements run in order and share one visibility table, so what one emits is usable by those
  // after it. The caller decides whether that table is its own or a copy.
  Failure check_block(const Block& block, std::vector<bool>& visible, bool non_uniform_flow) {
    for (const Statement& statement : block) {
      if (auto failure =
              std::visit([&](const auto& s) { return check(s, visible, non_uniform_flow); }, statement.kind)) {
        return failure;
      }
    }
    return std::nullopt;
  }

  Failure check(const stmt::Emit& emit, std::vector<bool>& visible, bool non_uniform_flow) {
    // The range is half open and may be empty: start 3 and end 5 emits expressions 3 and 4.
    if (emit.start > emit.end || emit.end > function_.expressions.size())
      return std::string("emit range is out of range");
    for (ExprHandle h = emit.start; h < emit.end; ++h) {
      const Expression& expression = function_.expressions[h];
      if (!needs_emit(expression)) return "expression " + std::to_string(h) + " must not be emitted";
      // Applies to the whole function, so two cases of a switch cannot both emit the same
      // expression, even though neither sees the other's.
      if (emitted_[h]) return "expression " + std::to_string(h) + " is emitted twice";
      // Operands are checked one expression at a time, after the previous one has become visible.
      // In a range from 3 to 5, expression 4 may therefore use expression 3.
      for (ExprHandle operand : operands_of(expression)) {
        if (auto failure = use(operand, visible)) return failure;
      }
      // Without an explicit level, the level comes from differences between neighbouring
      // fragments. That needs the fragment stage and control flow that is the same for all of
      // them. Samples with a level skip both tests.
      if (const auto* sample = std::get_if<expr::ImageSample>(&expression); sample && !sample->level) {
        if (!entry_ || entry_->stage != ShaderStage::Fragment) {
          if (entry_) return std::string("textureSample is only allowed in the fragment stage");
        } else if (non_uniform_flow) {
          return std::string("textureSample must only be called from uniform control flow");
        }
      }
      emitted_[h] = true;
      visible[h] = true;
    }
    return std::nullopt;
  }

  Failure check(const stmt::Store& store, std::vector<bool>& visible, bool) const {
    if (auto failure = use(store.pointer, visible)) return failure;
    if (auto failure = use(store.value, visible)) return failure;
    const Resolved& pointer = resolved_[store.pointer];
    const Resolved& value = resolved_[store.value];
    // The access was inherited from the global variable through each indexing step, so an element
    // of a read-only array is refused here too.
    if (!pointer.pointer || pointer.space != AddressSpace::Storage || pointer.access != StorageAccess::ReadWrite) {
      return std::string("store target is not writable storage");
    }
    // Types must be equal, as nothing is converted on a store: an i32 value does not fit a u32
    // target.
    if (value.pointer || !(value.type == pointer.type)) return std::string("stored value type differs from the target");
    return std::nullopt;
  }

  Failure check(const stmt::Return& ret, std::vector<bool>& visible, bool) const {
    if (!function_.result) {
      if (ret.value) return std::string("return with a value from a function without result");
      return std::nullopt;
    }
    if (!ret.value) return std::string("return without a value from a function with a result");
    if (auto failure = use(*ret.value, visible)) return failure;
    const Resolved& value = resolved_[*ret.value];
    // The result type is indexed directly because check_interface has already checked its range.
    if (value.pointer || !(value.type == module_.types[function_.result->type])) {
      return std::string("returned value type differs from the result type");
    }
    return std::nullopt;
  }

  Failure check(const stmt::Switch& s, std::vector<bool>& visible, bool non_uniform_flow) {
    if (auto failure = use(s.selector, visible)) return failure;
    const Resolved& selector = resolved_[s.selector];
    const auto* scalar = std::get_if<type::ScalarType>(&selector.type);
    // The pointer test is needed because a pointer to a u32 also carries the scalar type.
    if (selector.pointer || !scalar || (scalar->kind != Scalar::U32 && scalar->kind != Scalar::I32)) {
      return std::string("switch selector is not an i32 or u32 scalar");
    }
    std::set<std::uint32_t> values;
    std::size_t defaults = 0;
    for (const stmt::SwitchCase& c : s.cases) {
      // A case without a value is the default, which may stand anywhere in the list.
      if (!c.value) {
        ++defaults;
      } else if (!values.insert(*c.value).second) {
        return "switch case " + std::to_string(*c.value) + " appears twice";
      }
    }
    if (defaults != 1) return std::string("switch must have exactly one default case");
    // Once flow is non-uniform it stays so in all nested blocks. A uniform selector inside such a
    // block does not reset it.
    const bool inner_non_uniform = non_uniform_flow || non_uniform_[s.selector];
    for (const stmt::SwitchCase& c : s.cases) {
      // Each case starts from what was visible before the switch and works on its own copy.
      // Emissions inside a case are therefore unknown to the other cases and to the statements
      // after the switch.
      std::vector<bool> inner = visible;
      if (auto failure = check_block(c.body, inner, inner_non_uniform)) return failure;
    }
    return std::nullopt;
  }

  // Tells whether control can never run past the end of a block, judging by its last statement
  // alone. A switch counts when every case ends that way; one case with an empty body makes the
  // answer false.
  static bool terminates(const Block& block) {
    if (block.empty()) return false;
    const auto& last = block.back().kind;
    if (std::holds_alternative<stmt::Return>(last)) return true;
    if (const auto* s = std::get_if<stmt::Switch>(&last)) {
      for (const auto& c : s->cases) {
        if (!terminates(c.body)) return false;
      }
      return true;
    }
    return false;
  }

  const Module& module_;
  const Function& function_;
  const EntryPoint* entry_;
  Capabilities capabilities_;
  std::vector<Resolved> resolved_;
  std::vector<bool> emitted_;
  std::vector<bool> non_uniform_;
};

// The interface is checked first and the resolver second, since BodyChecker needs valid types and
// one resolved entry per expression.
Failure check_function(const Module& module, const Function& function, const EntryPoint* entry,
                       Capabilities capabilities) {
  if (auto failure = check_interface(module, function, entry)) return failure;
  auto resolved = resolve_function(module, function);
  // The message already names the function and the expression, so it is passed on unchanged.
  if (auto* failure = std::get_if<ResolveFailure>(&resolved)) return failure->message;
  return BodyChecker(module, function, entry, capabilities, std::move(std::get<std::vector<Resolved>>(resolved))).run();
}

}  // namespace

// Lists the handles an expression reads, without checking them. The visitor has one overload per
// expression kind, so a new kind does not compile until its operands are listed here.
std::vector<ExprHandle> operands_of(const Expression& expression) {
  struct Visitor {
    std::vector<ExprHandle> operator()(const expr::Literal&) const { return {}; }
    std::vector<ExprHandle> operator()(const expr::GlobalRef&) const { return {}; }
    std::vector<ExprHandle> operator()(const expr::ArgumentRef&) const { return {}; }
    std::vector<ExprHandle> operator()(const expr::Access& e) const { return {e.base, e.index}; }
    std::vector<ExprHandle> operator()(const expr::AccessIndex& e) const { return {e.base}; }
    std::vector<ExprHandle> operator()(const expr::Load& e) const { return {e.pointer}; }
    std::vector<ExprHandle> operator()(const expr::Binary& e) const { return {e.left, e.right}; }
    std::vector<ExprHandle> operator()(const expr::Compose& e) const { return e.components; }
    std::vector<ExprHandle> operator()(const expr::Math& e) const { return e.args; }
    std::vector<ExprHandle> operator()(const expr::Select& e) const { return {e.reject, e.accept, e.condition}; }
    std::vector<ExprHandle> operator()(const expr::Convert& e) const { return {e.value}; }
    std::vector<ExprHandle> operator()(const expr::ImageSample& e) const {
      std::vector<ExprHandle> out{e.image, e.sampler, e.coordinate};
      // The level is an operand only when present, and it must then be emitted and visible like
      // the others.
      if (e.level) out.push_back(*e.level);
      return out;
    }
  };
  return std::visit(Visitor{}, expression);
}

std::optional<std::string> validate_module(const Module& module, Capabilities capabilities) {
  if (auto failure = check_types(module)) return failure;
  if (auto failure = check_globals(module)) return failure;
  for (const Function& function : module.functions) {
    // The null entry point selects the rules for plain functions: no bindings, and no stage to
    // test against.
    if (auto failure = check_function(module, function, nullptr, capabilities)) return failure;
  }
  std::set<std::string> entry_names;
  for (const EntryPoint& entry : module.entry_points) {
    // Failure messages for the body use the function's name, and requiring equality makes them
    // name the entry point as well.
    if (entry.name != entry.function.name) return "entry point " + entry.name + " differs from its function's name";
    if (!entry_names.insert(entry.name).second) return "entry point " + entry.name + " is declared twice";
    if (auto failure = check_function(module, entry.function, &entry, capabilities)) return failure;
  }
  return std::nullopt;
}

}  // namespace metalair::wgsl
