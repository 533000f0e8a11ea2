/*
 * Renders types, values, instructions and argument descriptions as one-line text for messages.
 * Each debug_form overload picks the variant's alternative and hands its members to Named or
 * tuple, which in turn use the field overloads to print numbers, booleans, strings, pairs,
 * optionals and lists. Strings go through debug_text, so quotes and control characters inside them
 * cannot break up the line. Nothing here keeps state between calls.
 */
#include "debug_form.h"

#include "air_error.h"

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace metalair {
namespace {

std::string field(std::uint64_t v) { return std::to_string(v); }
std::string field(std::uint32_t v) { return std::to_string(v); }
// Widened so that the byte prints as a number: 65 gives "65", not "A".
std::string field(std::uint8_t v) { return std::to_string(unsigned(v)); }
std::string field(std::int64_t v) { return std::to_string(v); }
// A string literal passed to field would land here, because pointer to bool is a better match than
// conversion to std::string, and would print "true". Pass a std::string instead.
std::string field(bool v) { return v ? "true" : "false"; }
std::string field(const std::string& v) { return debug_text(v); }

// Declared ahead of the pair and optional templates so that they can find it when they hold a
// vector; for standard types, lookup at instantiation would not search this namespace.
template <class T>
std::string field(const std::vector<T>& list);
template <class A, class B>
std::string field(const std::pair<A, B>& pair) {
  return "(" + field(pair.first) + ", " + field(pair.second) + ")";
}
template <class T>
std::string field(const std::optional<T>& value) {
  return value ? "Some(" + field(*value) + ")" : "None";
}
template <class T>
std::string field(const std::vector<T>& list) {
  std::string out = "[";
  // Separators go before each element but the first, so an empty list gives "[]" and the pairs 1,
  // 2 and 3, 4 give "[(1, 2), (3, 4)]".
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += field(list[i]);
  }
  return out + "]";
}

// Builds "Name { a: 1, b: 2 }".
class Named {
 public:
  explicit Named(std::string_view name) : out_(name) {}
  // Adds one member and returns the object so that calls can be chained. Named("Load")("ty",
  // 5)("ptr", 9) grows from "Load" to "Load { ty: 5" and then "Load { ty: 5, ptr: 9"; the closing
  // brace is left to str().
  template <class T>
  Named& operator()(std::string_view name, const T& value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += field(value);
    return *this;
  }
  // Closes a copy, so the builder itself stays open for more members. With no members the bare
  // name comes back, without braces.
  std::string str() const { return first_ ? out_ : out_ + " }"; }

 private:
  std::string out_;
  bool first_ = true;
};

template <class T>
std::string tuple(std::string_view name, const T& value) {
  return std::string(name) + "(" + field(value) + ")";
}

void append_code_point(std::string& out, std::uint32_t cp) { out += "\\u{" + lower_hex(cp) + "}"; }

}  // namespace

std::string debug_text(std::string_view text) {
  std::string out = "\"";
  // The loop header does not advance i: each branch must step over the bytes it has consumed, one
  // or two, or the loop would not end.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      append_code_point(out, c);
      ++i;
      continue;
    }
    // C1 controls (U+0080..U+009F) are the two-byte sequences C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        // The second byte is already the code point: in C2 85 the lead byte contributes 0x80 and
        // the low six bits of 85 contribute 5, which makes U+0085.
        append_code_point(out, next);
        i += 2;
        continue;
      }
    }
    // Other bytes are copied unchanged, so longer UTF-8 sequences pass through one byte at a time.
    // C2 A9, for instance, fails the range test above and is copied in two rounds.
    out.push_back(text[i++]);
  }
  return out + "\"";
}

// Types inside a type are printed as table indices and not expanded, so the text stays short even
// when types refer to each other. A four-wide vector of type 1 reads "Vector { element: 1, width:
// 4 }".
std::string debug_form(const AirType& type) {
  using namespace air_type;
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        // T is the alternative without const and reference; otherwise no is_same test would match
        // and everything would fall through to the last branch. That branch also takes any
        // alternative not named above it, so a newly added type would print as "Other" without a
        // compile error.
        if constexpr (std::is_same_v<T, Void>) return "Void";
        else if constexpr (std::is_same_v<T, Int>) return tuple("Int", t.bits);
        else if constexpr (std::is_same_v<T, Float>) return tuple("Float", t.bits);
        else if constexpr (std::is_same_v<T, Vector>)
          return Named("Vector")("element", t.element)("width", t.width).str();
        else if constexpr (std::is_same_v<T, Ptr>) return Named("Ptr")("pointee", t.pointee)("space", t.space).str();
        else if constexpr (std::is_same_v<T, Func>) return Named("Func")("ret", t.ret)("params", t.params).str();
        else if constexpr (std::is_same_v<T, Opaque>) return tuple("Opaque", t.name);
        else if constexpr (std::is_same_v<T, Struct>)
          return Named("Struct")("packed", t.packed)("elements", t.elements).str();
        else return "Other";
      },
      type);
}

// The namespace directive stays inside each function because Int and Float exist in both air_type
// and air_value. Float bits are printed as the stored integer, so a 32-bit 1.0 shows as
// 1065353216. The last branch prints "Inst" for whatever is not listed, provided it has an index
// member.
std::string debug_form(const AirValue& value) {
  using namespace air_value;
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Function>) return tuple("Function", v.index);
        else if constexpr (std::is_same_v<T, Int>) return Named("Int")("ty", v.ty)("value", v.value).str();
        else if constexpr (std::is_same_v<T, Float>) return Named("Float")("ty", v.ty)("bits", v.bits).str();
        else if constexpr (std::is_same_v<T, Undefined>) return Named("Undefined")("ty", v.ty).str();
        else if constexpr (std::is_same_v<T, Zero>) return Named("Zero")("ty", v.ty).str();
        else if constexpr (std::is_same_v<T, Aggregate>)
          return Named("Aggregate")("ty", v.ty)("elements", v.elements).str();
        else if constexpr (std::is_same_v<T, Data>) return Named("Data")("ty", v.ty)("elements", v.elements).str();
        else if constexpr (std::is_same_v<T, Constant>) return "Constant";
        else if constexpr (std::is_same_v<T, Global>) return "Global";
        else if constexpr (std::is_same_v<T, Arg>) return tuple("Arg", v.index);
        else return tuple("Inst", v.index);
      },
      value);
}

// Operands appear as the stored numbers, without looking up the values they refer to. The
// default_block member of Switch is labelled "default", which could not be a member name in C++.
// An alternative missing from the chain would print as "Ret".
std::string debug_form(const AirInst& inst) {
  using namespace air_inst;
  return std::visit(
      [](const auto& i) -> std::string {
        using T = std::decay_t<decltype(i)>;
        if constexpr (std::is_same_v<T, Cast>) return Named("Cast")("op", i.op)("to", i.to)("opcode", i.opcode).str();
        else if constexpr (std::is_same_v<T, Gep>)
          return Named("Gep")("elem", i.elem)("base", i.base)("indices", i.indices).str();
        else if constexpr (std::is_same_v<T, Load>) return Named("Load")("ty", i.ty)("ptr", i.ptr).str();
        else if constexpr (std::is_same_v<T, Binary>)
          return Named("Binary")("opcode", i.opcode)("lhs", i.lhs)("rhs", i.rhs).str();
        else if constexpr (std::is_same_v<T, Store>) return Named("Store")("ptr", i.ptr)("value", i.value).str();
        else if constexpr (std::is_same_v<T, Extract>)
          return Named("Extract")("vector", i.vector)("index", i.index).str();
        else if constexpr (std::is_same_v<T, Insert>)
          return Named("Insert")("vector", i.vector)("element", i.element)("index", i.index).str();
        else if constexpr (std::is_same_v<T, Shuffle>)
          return Named("Shuffle")("left", i.left)("right", i.right)("mask", i.mask).str();
        else if constexpr (std::is_same_v<T, Return>) return Named("Return")("value", i.value).str();
        else if constexpr (std::is_same_v<T, Call>)
          return Named("Call")("callee", i.callee)("ty", i.ty)("args", i.args).str();
        else if constexpr (std::is_same_v<T, ExtractValue>)
          return Named("ExtractValue")("aggregate", i.aggregate)("indices", i.indices).str();
        else if constexpr (std::is_same_v<T, InsertValue>)
          return Named("InsertValue")("aggregate", i.aggregate)("value", i.value)("indices", i.indices).str();
        else if constexpr (std::is_same_v<T, Label>) return tuple("Label", i.block);
        else if constexpr (std::is_same_v<T, Branch>) return Named("Branch")("target", i.target).str();
        else if constexpr (std::is_same_v<T, Switch>)
          return Named("Switch")("ty", i.ty)("value", i.value)("default", i.default_block)("cases", i.cases).str();
        else if constexpr (std::is_same_v<T, Phi>) return Named("Phi")("ty", i.ty)("incoming", i.incoming).str();
        else return "Ret";
      },
      inst);
}

// Alternatives without printed members give their bare name. The last branch is a catch-all, so a
// new kind needs its own test or it will read "Visible".
std::string debug_form(const AirArgKind& kind) {
  using namespace air_arg_kind;
  return std::visit(
      [](const auto& k) -> std::string {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, Buffer>)
          return Named("Buffer")("location", k.location)("access", k.access)("size", k.size).str();
        else if constexpr (std::is_same_v<T, Texture>) return Named("Texture")("location", k.location).str();
        else if constexpr (std::is_same_v<T, Sampler>) return Named("Sampler")("location", k.location).str();
        else if constexpr (std::is_same_v<T, ThreadPositionInGrid>) return "ThreadPositionInGrid";
        else if constexpr (std::is_same_v<T, VertexId>) return "VertexId";
        else if constexpr (std::is_same_v<T, Position>) return "Position";
        else return "Visible";
      },
      kind);
}

std::string debug_form(const AirArg& arg) {
  // Joined by hand because field has no overload for an argument kind; the kind needs its own
  // debug_form.
  return "AirArg { kind: " + debug_form(arg.kind) + ", address_space: " + field(arg.address_space) +
         ", type_name: " + debug_text(arg.type_name) + ", name: " + debug_text(arg.name) + " }";
}

std::string debug_form(const AirStageOutput& output) {
  using namespace air_stage_output;
  if (const auto* p = std::get_if<Position>(&output)) {
    return Named("Position")("type_name", p->type_name)("name", p->name).str();
  }
  // std::get throws if the output is neither a Position nor a RenderTarget, so a further
  // alternative needs a branch before this line.
  const auto& r = std::get<RenderTarget>(output);
  return Named("RenderTarget")("index", r.index)("type_name", r.type_name).str();
}

std::string debug_form(const AirFunctionDecl& decl) {
  return Named("AirFunctionDecl")("name", decl.name)("ty", decl.ty)("declaration", decl.declaration).str();
}

}  // namespace metalair
