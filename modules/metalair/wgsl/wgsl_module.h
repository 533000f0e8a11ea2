// The shader module the lowerings build: types, global variables, functions and entry points,
// each function with its expression list and a body of statements. The validator checks it and
// the writer turns it into WGSL text; neither is told anything about AIR.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace metalair::wgsl {

using TypeHandle = std::uint32_t;
using GlobalHandle = std::uint32_t;
using ExprHandle = std::uint32_t;

enum class Scalar : std::uint8_t { Bool, U32, I32, F32 };

namespace type {
struct ScalarType {
  Scalar kind;
  bool operator==(const ScalarType&) const = default;
};
struct VectorType {
  Scalar kind;
  std::uint32_t size;
  bool operator==(const VectorType&) const = default;
};
// A runtime-sized array; only the type of a storage buffer.
struct RuntimeArray {
  TypeHandle element;
  std::uint32_t stride;
  bool operator==(const RuntimeArray&) const = default;
};
struct Texture2dFloat {
  bool operator==(const Texture2dFloat&) const = default;
};
struct Sampler {
  bool operator==(const Sampler&) const = default;
};
}  // namespace type

using Type = std::variant<type::ScalarType, type::VectorType, type::RuntimeArray, type::Texture2dFloat, type::Sampler>;

enum class AddressSpace : std::uint8_t { Storage, Uniform, Handle };
enum class StorageAccess : std::uint8_t { Read, ReadWrite };

struct GlobalVariable {
  std::string name;
  AddressSpace space = AddressSpace::Handle;
  StorageAccess access = StorageAccess::Read;  // storage only
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
  TypeHandle type = 0;
};

enum class BinaryOp : std::uint8_t {
  Add,
  Subtract,
  Multiply,
  Divide,
  And,
  Or,
  Xor,
  ShiftLeft,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  Equal,
  NotEqual
};
enum class MathFunction : std::uint8_t { Abs, Floor, Sign, Pack2x16Float, Unpack2x16Float };

namespace expr {
// Literal bits: an f32 bit pattern, a u32, an i32 (two's complement) or 0/1 for bool.
struct Literal {
  Scalar kind;
  std::uint32_t bits;
};
struct GlobalRef {
  GlobalHandle global;
};
struct ArgumentRef {
  std::uint32_t index;
};
// Element of a pointer to an array (a pointer) or lane of a vector value, by a computed index.
struct Access {
  ExprHandle base;
  ExprHandle index;
};
// The same with a constant index.
struct AccessIndex {
  ExprHandle base;
  std::uint32_t index;
};
struct Load {
  ExprHandle pointer;
};
struct Binary {
  BinaryOp op;
  ExprHandle left;
  ExprHandle right;
};
struct Compose {
  TypeHandle type;
  std::vector<ExprHandle> components;
};
struct Math {
  MathFunction function;
  std::vector<ExprHandle> args;
};
// select(reject, accept, condition)
struct Select {
  ExprHandle reject;
  ExprHandle accept;
  ExprHandle condition;
};
struct Convert {
  ExprHandle value;
  Scalar to;
};
// textureSampleLevel with `level`, or textureSample (implicit level) without one.
struct ImageSample {
  ExprHandle image;
  ExprHandle sampler;
  ExprHandle coordinate;
  std::optional<ExprHandle> level;
};
}  // namespace expr

using Expression =
    std::variant<expr::Literal, expr::GlobalRef, expr::ArgumentRef, expr::Access, expr::AccessIndex, expr::Load,
                 expr::Binary, expr::Compose, expr::Math, expr::Select, expr::Convert, expr::ImageSample>;

// Literals and references are evaluated where they are used; every other expression needs an
// emit statement covering it before its first use.
bool needs_emit(const Expression& expression);

struct Statement;
using Block = std::vector<Statement>;

namespace stmt {
// Evaluates the expressions [start, end) in order.
struct Emit {
  ExprHandle start;
  ExprHandle end;
};
struct Store {
  ExprHandle pointer;
  ExprHandle value;
};
struct Return {
  std::optional<ExprHandle> value;
};
struct SwitchCase {
  std::optional<std::uint32_t> value;  // none: the default case
  Block body;
};
struct Switch {
  ExprHandle selector;
  std::vector<SwitchCase> cases;
};
}  // namespace stmt

struct Statement {
  std::variant<stmt::Emit, stmt::Store, stmt::Return, stmt::Switch> kind;
};

enum class BuiltIn : std::uint8_t { GlobalInvocationId, VertexIndex, Position };
struct Location {
  std::uint32_t index;
  bool operator==(const Location&) const = default;
};
using Binding = std::variant<BuiltIn, Location>;

struct FunctionArgument {
  std::string name;
  TypeHandle type = 0;
  std::optional<Binding> binding;
};

struct FunctionResult {
  TypeHandle type = 0;
  std::optional<Binding> binding;
};

struct Function {
  std::string name;
  std::vector<FunctionArgument> arguments;
  std::optional<FunctionResult> result;
  std::vector<Expression> expressions;
  Block body;

  ExprHandle append(Expression expression) {
    expressions.push_back(std::move(expression));
    return ExprHandle(expressions.size() - 1);
  }
};

enum class ShaderStage : std::uint8_t { Vertex, Fragment, Compute };

struct EntryPoint {
  std::string name;
  ShaderStage stage = ShaderStage::Compute;
  std::array<std::uint32_t, 3> workgroup_size{0, 0, 0};  // compute only
  Function function;
};

struct Module {
  std::vector<Type> types;
  std::vector<GlobalVariable> globals;
  std::vector<Function> functions;
  std::vector<EntryPoint> entry_points;

  // Types are unique by content: adding one again gives back the existing handle.
  TypeHandle add_type(const Type& type);
  GlobalHandle add_global(GlobalVariable global) {
    globals.push_back(std::move(global));
    return GlobalHandle(globals.size() - 1);
  }
};

// Optional shader capabilities the validator allows only when asked to.
struct Capabilities {
  bool float16_in_float32 = false;  // pack2x16float and unpack2x16float
};

// Byte size and alignment of a host-shareable scalar or vector type.
struct Layout {
  std::uint32_t size;
  std::uint32_t alignment;
};
std::optional<Layout> layout_of(const Type& type);

}  // namespace metalair::wgsl
