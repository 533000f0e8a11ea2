/*
 * Turns a shader module into WGSL text. All global and function names are settled first, then
 * globals, plain functions and entry points are appended in that order to one output string. For
 * each function the expression types are resolved before its statements are walked. An emit
 * statement turns expressions into let bindings, and from then on the bound name stands for the
 * expression; one that was not emitted is spelled out inline wherever it is used. The first
 * failure stops the writing and is returned in place of the partial text.
 */
#include "wgsl/wgsl_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "wgsl/wgsl_names.h"
#include "wgsl/wgsl_resolve.h"

namespace metalair::wgsl {
namespace {

std::optional<std::string> literal_text(const expr::Literal& literal) {
  switch (literal.kind) {
    case Scalar::Bool: return std::string(literal.bits ? "true" : "false");
    case Scalar::U32: return std::to_string(literal.bits) + "u";
    case Scalar::I32: {
      // WGSL has no negative literals: the minus is an operator applied to 2147483648i, which does
      // not fit an i32. The smallest value is therefore built by subtraction, in parentheses so
      // that it stays one operand.
      if (literal.bits == 0x80000000u) return std::string("(-2147483647i - 1i)");
      // The stored bits are read as two's complement, so 0xFFFFFFFF becomes -1i.
      return std::to_string(std::int32_t(literal.bits)) + "i";
    }
    case Scalar::F32: {
      float value;
      std::memcpy(&value, &literal.bits, sizeof value);
      // WGSL cannot spell infinity or NaN as a literal. The empty result passes up through text()
      // until write_block reports it.
      if (!std::isfinite(value)) return std::nullopt;
      // The shortest text that reads back as the same f32; no C stdio, which the wasm32 build
      // cannot link without imports.
      char text[64];
      // to_chars writes no terminating NUL, so the string is cut at written.ptr. A value of 1.0
      // comes out as 1 and becomes 1f, still a float literal thanks to the suffix.
      const auto written = std::to_chars(text, text + sizeof text, value);
      return std::string(text, written.ptr) + "f";
    }
  }
  return std::nullopt;
}

const char* binary_operator(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return "+";
    case BinaryOp::Subtract: return "-";
    case BinaryOp::Multiply: return "*";
    case BinaryOp::Divide: return "/";
    case BinaryOp::And: return "&";
    case BinaryOp::Or: return "|";
    case BinaryOp::Xor: return "^";
    case BinaryOp::ShiftLeft: return "<<";
    case BinaryOp::Less: return "<";
    case BinaryOp::LessEqual: return "<=";
    case BinaryOp::Greater: return ">";
    case BinaryOp::GreaterEqual: return ">=";
    case BinaryOp::Equal: return "==";
    case BinaryOp::NotEqual: return "!=";
  }
  return "+";
}

const char* math_name(MathFunction function) {
  switch (function) {
    case MathFunction::Abs: return "abs";
    case MathFunction::Floor: return "floor";
    case MathFunction::Sign: return "sign";
    case MathFunction::Pack2x16Float: return "pack2x16float";
    case MathFunction::Unpack2x16Float: return "unpack2x16float";
  }
  return "abs";
}

const char* builtin_name(BuiltIn builtin) {
  switch (builtin) {
    case BuiltIn::GlobalInvocationId: return "global_invocation_id";
    case BuiltIn::VertexIndex: return "vertex_index";
    case BuiltIn::Position: return "position";
  }
  return "position";
}

// The attribute ends with a space so that it can go straight before an argument name or a result
// type; without a binding the text is empty. Location 2 gives "@location(2) ".
std::string binding_text(const std::optional<Binding>& binding) {
  if (!binding) return {};
  if (const auto* builtin = std::get_if<BuiltIn>(&*binding))
    return std::string("@builtin(") + builtin_name(*builtin) + ") ";
  return "@location(" + std::to_string(std::get<Location>(*binding).index) + ") ";
}

class Writer {
 public:
  explicit Writer(const Module& module) : module_(module) {}

  std::variant<std::string, WriteFailure> run() {
    // Entry points first: they keep their names, everything else is named around them.
    for (const EntryPoint& entry : module_.entry_points) {
      if (auto failure = names_.claim_exact(entry.name)) return WriteFailure{*failure};
    }
    // These lists run parallel to the module's own, so a handle or index into the module also
    // finds the name. All names must be claimed before any body is written, because bodies refer
    // to globals by that index.
    for (const GlobalVariable& global : module_.globals) global_names_.push_back(names_.claim(global.name));
    for (const Function& function : module_.functions) function_names_.push_back(names_.claim(function.name));

    for (std::size_t i = 0; i < module_.globals.size(); ++i) write_global(module_.globals[i], global_names_[i]);
    if (!module_.globals.empty()) out_ += "\n";
    for (std::size_t i = 0; i < module_.functions.size(); ++i) {
      // The null entry makes write_function leave out argument and result bindings, which WGSL
      // allows only on entry points.
      if (auto failure = write_function(module_.functions[i], function_names_[i], nullptr)) return *failure;
      out_ += "\n";
    }
    for (const EntryPoint& entry : module_.entry_points) {
      switch (entry.stage) {
        case ShaderStage::Compute:
          out_ += "@compute @workgroup_size(" + std::to_string(entry.workgroup_size[0]) + ", " +
                  std::to_string(entry.workgroup_size[1]) + ", " + std::to_string(entry.workgroup_size[2]) + ")\n";
          break;
        case ShaderStage::Vertex: out_ += "@vertex\n"; break;
        case ShaderStage::Fragment: out_ += "@fragment\n"; break;
      }
      if (auto failure = write_function(entry.function, entry.name, &entry)) return *failure;
      out_ += "\n";
    }
    // The explicit move hands over the member string without a copy and leaves the writer spent,
    // so run() serves one call per Writer.
    return std::move(out_);
  }

 private:
  std::string type_name(TypeHandle handle) const {
    if (handle >= module_.types.size()) return "?";
    return type_text(module_, module_.types[handle]);
  }

  void write_global(const GlobalVariable& global, const std::string& name) {
    out_ += "@group(" + std::to_string(global.group) + ") @binding(" + std::to_string(global.binding) + ") var";
    // Storage and uniform variables need their address space spelled out. Any other space gets a
    // plain var, the form WGSL requires for textures and samplers.
    if (global.space == AddressSpace::Storage) {
      out_ += global.access == StorageAccess::ReadWrite ? "<storage, read_write>" : "<storage, read>";
    } else if (global.space == AddressSpace::Uniform) {
      out_ += "<uniform>";
    }
    out_ += " " + name + ": " + type_name(global.type) + ";\n";
  }

  std::optional<WriteFailure> write_function(const Function& function, const std::string& name,
                                             const EntryPoint* entry) {
    // The result is indexed by expression handle. It has to be in place before the body is
    // written, since the writer asks it whether an expression is a pointer and how many lanes it
    // has.
    auto resolved = resolve_function(module_, function);
    if (auto* failure = std::get_if<ResolveFailure>(&resolved)) return WriteFailure{failure->message};
    resolved_ = std::move(std::get<std::vector<Resolved>>(resolved));
    function_ = &function;
    argument_names_.clear();
    // Arguments draw on the same namespace as globals, functions and let bindings, and it is not
    // reset between functions.
    for (const FunctionArgument& argument : function.arguments) argument_names_.push_back(names_.claim(argument.name));
    // Handles start again in each function, so names from the previous one must be dropped. An
    // empty string means that the expression has no let binding yet.
    baked_.assign(function.expressions.size(), std::string());

    out_ += "fn " + name + "(";
    for (std::size_t i = 0; i < function.arguments.size(); ++i) {
      if (i) out_ += ", ";
      out_ += binding_text(entry ? function.arguments[i].binding : std::nullopt) + argument_names_[i] + ": " +
              type_name(function.arguments[i].type);
    }
    out_ += ")";
    if (function.result) {
      out_ += " -> " + binding_text(entry ? function.result->binding : std::nullopt) + type_name(function.result->type);
    }
    out_ += " {\n";
    if (auto failure = write_block(function.body, 1)) return failure;
    out_ += "}\n";
    return std::nullopt;
  }

  // Gives the text that stands for an expression at its point of use. A bound name wins; otherwise
  // the expression is spelled out, recursing through computed_text into its operands. Nothing is
  // returned when a literal anywhere below cannot be written.
  std::optional<std::string> text(ExprHandle handle) const {
    if (!baked_[handle].empty()) return baked_[handle];
    const Expression& expression = function_->expressions[handle];
    if (const auto* e = std::get_if<expr::Literal>(&expression)) return literal_text(*e);
    if (const auto* e = std::get_if<expr::GlobalRef>(&expression)) return global_names_[e->global];
    if (const auto* e = std::get_if<expr::ArgumentRef>(&expression)) return argument_names_[e->index];
    return computed_text(expression);
  }

  std::optional<std::string> computed_text(const Expression& expression) const {
    auto join = [this](const std::vector<ExprHandle>& handles) -> std::optional<std::string> {
      std::string joined;
      for (std::size_t i = 0; i < handles.size(); ++i) {
        auto part = text(handles[i]);
        if (!part) return std::nullopt;
        joined += (i ? ", " : "") + *part;
      }
      return joined;
    };
    if (const auto* e = std::get_if<expr::Access>(&expression)) {
      auto base = text(e->base), index = text(e->index);
      if (!base || !index) return std::nullopt;
      return *base + "[" + *index + "]";
    }
    if (const auto* e = std::get_if<expr::AccessIndex>(&expression)) {
      auto base = text(e->base);
      if (!base) return std::nullopt;
      // Behind a pointer the element is reached by a bracketed index, while on a value it is a
      // vector lane: index 2 gives base[2] in the first case and base.z in the second. The mask
      // keeps the lookup within the four lane names.
      if (resolved_[e->base].pointer) return *base + "[" + std::to_string(e->index) + "]";
      static const char* const kLanes[] = {"x", "y", "z", "w"};
      return *base + "." + kLanes[e->index & 3];
    }
    // WGSL reads through a reference implicitly, so a load has the same text as its pointer. The
    // moment of the read is fixed by the let binding made when the load is emitted, which keeps
    // the value apart from later stores.
    if (const auto* e = std::get_if<expr::Load>(&expression)) return text(e->pointer);
    if (const auto* e = std::get_if<expr::Binary>(&expression)) {
      auto left = text(e->left), right = text(e->right);
      if (!left || !right) return std::nullopt;
      return *left + " " + binary_operator(e->op) + " " + *right;
    }
    if (const auto* e = std::get_if<expr::Compose>(&expression)) {
      auto args = join(e->components);
      if (!args) return std::nullopt;
      return type_name(e->type) + "(" + *args + ")";
    }
    if (const auto* e = std::get_if<expr::Math>(&expression)) {
      auto args = join(e->args);
      if (!args) return std::nullopt;
      return std::string(math_name(e->function)) + "(" + *args + ")";
    }
    if (const auto* e = std::get_if<expr::Select>(&expression)) {
      // The WGSL select takes the value for false first, then the value for true, and the
      // condition last.
      auto args = join({e->reject, e->accept, e->condition});
      if (!args) return std::nullopt;
      return "select(" + *args + ")";
    }
    if (const auto* e = std::get_if<expr::Convert>(&expression)) {
      auto value = text(e->value);
      if (!value) return std::nullopt;
      // A conversion keeps the lane count of its source: a three-lane vector needs a vec3
      // constructor of the target scalar, a scalar just the scalar's name.
      const std::uint32_t lanes = std::holds_alternative<type::VectorType>(resolved_[e->value].type)
                                      ? std::get<type::VectorType>(resolved_[e->value].type).size
                                      : 1;
      const std::string target =
          lanes == 1 ? scalar_text(e->to) : "vec" + std::to_string(lanes) + "<" + scalar_text(e->to) + ">";
      return target + "(" + *value + ")";
    }
    // This is the fall-through for the last expression kind, and std::get throws on any other. A
    // new kind needs its own branch above.
    const auto& e = std::get<expr::ImageSample>(expression);
    std::vector<ExprHandle> args{e.image, e.sampler, e.coordinate};
    if (e.level) args.push_back(*e.level);
    auto joined = join(args);
    if (!joined) return std::nullopt;
    return std::string(e.level ? "textureSampleLevel(" : "textureSample(") + *joined + ")";
  }

  static std::string indent(int depth) { return std::string(std::size_t(depth) * 4, ' '); }

  // The result is always filled; it is optional only so that write_block can return it directly.
  // The handle is the one the statement asked for, so the offending literal may lie deeper, among
  // its operands.
  std::optional<WriteFailure> unwritable(ExprHandle handle) const {
    return WriteFailure{"expression " + std::to_string(handle) + " of function " + function_->name +
                        " cannot be written (a non-finite float literal)"};
  }

  // Writes statements in order and recurses for switch cases. Bound names are not withdrawn when a
  // block ends, although the let goes out of scope there, so an expression emitted inside a case
  // body must not be used after that case.
  std::optional<WriteFailure> write_block(const Block& block, int depth) {
    for (const Statement& statement : block) {
      if (const auto* emit = std::get_if<stmt::Emit>(&statement.kind)) {
        // The end is exclusive. Going upward lets a later expression in the range use the names
        // just bound for earlier ones.
        for (ExprHandle h = emit->start; h < emit->end; ++h) {
          // A pointer stays an expression: WGSL has no let bindings of references.
          if (resolved_[h].pointer) continue;
          auto value = text(h);
          if (!value) return unwritable(h);
          const std::string name = names_.claim("_e" + std::to_string(h));
          out_ += indent(depth) + "let " + name + " = " + *value + ";\n";
          // Recorded only after the text was built, since text() returns this name from here on.
          // Handle 7 asks for _e7, and whatever name the claim returned is the one stored.
          baked_[h] = name;
        }
      } else if (const auto* store = std::get_if<stmt::Store>(&statement.kind)) {
        auto pointer = text(store->pointer), value = text(store->value);
        if (!pointer) return unwritable(store->pointer);
        if (!value) return unwritable(store->value);
        out_ += indent(depth) + *pointer + " = " + *value + ";\n";
      } else if (const auto* ret = std::get_if<stmt::Return>(&statement.kind)) {
        if (!ret->value) {
          out_ += indent(depth) + "return;\n";
        } else {
          auto value = text(*ret->value);
          if (!value) return unwritable(*ret->value);
          out_ += indent(depth) + "return " + *value + ";\n";
        }
      } else {
        const auto& s = std::get<stmt::Switch>(statement.kind);
        auto selector = text(s.selector);
        if (!selector) return unwritable(s.selector);
        // The selector must resolve to a scalar, because std::get throws otherwise.
        const auto& selector_type = std::get<type::ScalarType>(resolved_[s.selector].type);
        out_ += indent(depth) + "switch " + *selector + " {\n";
        for (const stmt::SwitchCase& c : s.cases) {
          if (!c.value) {
            out_ += indent(depth + 1) + "default: {\n";
          } else {
            // Case values must have the selector's type, hence the suffix: 3 becomes 3u or 3i, and
            // the bits 0xFFFFFFFF become -1i for a signed selector. The dereference holds because
            // literal_text has a text for every I32.
            const std::string value = selector_type.kind == Scalar::U32 ? std::to_string(*c.value) + "u"
                                                                        : *literal_text({Scalar::I32, *c.value});
            out_ += indent(depth + 1) + "case " + value + ": {\n";
          }
          // The case header sits one level below the switch and its body two. No break is written,
          // as WGSL cases do not fall through.
          if (auto failure = write_block(c.body, depth + 2)) return failure;
          out_ += indent(depth + 1) + "}\n";
        }
        out_ += indent(depth) + "}\n";
      }
    }
    return std::nullopt;
  }

  // Held by reference, so the module must outlive the writer.
  const Module& module_;
  Namespace names_;
  std::vector<std::string> global_names_;
  std::vector<std::string> function_names_;
  std::vector<std::string> argument_names_;
  // This pointer, the argument names, the resolved types and the bound names belong to the
  // function being written, and write_function replaces them together.
  const Function* function_ = nullptr;
  std::vector<Resolved> resolved_;
  std::vector<std::string> baked_;
  std::string out_;
};

}  // namespace

std::variant<std::string, WriteFailure> write_wgsl_module(const Module& module) { return Writer(module).run(); }

}  // namespace metalair::wgsl
