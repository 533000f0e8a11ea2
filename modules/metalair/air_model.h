// The decoded form of one AIR entry function: flat lists that refer to each other by u32 index.
// Lowering reads only this model; it never sees bitcode, records or metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace metalair {

using TypeId = std::uint32_t;
using ValueId = std::uint32_t;
using BlockIndex = std::uint32_t;

// Variant order is the variant number.
namespace air_type {
// Types name other types by their index in the type list, so the alternatives need no pointers and
// stay valid when the list grows.
struct Void {};
struct Int {
  std::uint64_t bits;
};
struct Float {
  std::uint8_t bits;
};
struct Vector {
  TypeId element;
  std::uint32_t width;
};
struct Ptr {
  TypeId pointee;
  std::uint64_t space;
};
// yields_value looks up ret to tell whether a call has a result, and checks the index against the
// list first.
struct Func {
  TypeId ret;
  std::vector<TypeId> params;
};
struct Opaque {
  std::string name;
};
struct Struct {
  bool packed;
  std::vector<TypeId> elements;
};
// Holds no details, but as an entry of the list it still takes up an index, so the ids after it
// stay right.
struct Other {};
}  // namespace air_type

using AirType = std::variant<air_type::Void, air_type::Int, air_type::Float, air_type::Vector, air_type::Ptr,
                             air_type::Func, air_type::Opaque, air_type::Struct, air_type::Other>;

namespace air_value {
struct Function {
  std::uint32_t index;
};
struct Int {
  TypeId ty;
  std::int64_t value;
};
// bits is the constant's value held as an integer, whereas bits in air_type::Float is a width.
struct Float {
  TypeId ty;
  std::uint64_t bits;
};
struct Undefined {
  TypeId ty;
};
struct Zero {
  TypeId ty;
};
// The elements are ids of other values, in contrast to Data, which holds its elements inline as
// 64-bit integers.
struct Aggregate {
  TypeId ty;
  std::vector<ValueId> elements;
};
struct Data {
  TypeId ty;
  std::vector<std::uint64_t> elements;
};
struct Constant {};
struct Global {};
struct Arg {
  std::uint32_t index;
};
struct Inst {
  std::uint32_t index;
};
}  // namespace air_value

using AirValue = std::variant<air_value::Function, air_value::Int, air_value::Float, air_value::Undefined,
                              air_value::Zero, air_value::Aggregate, air_value::Data, air_value::Constant,
                              air_value::Global, air_value::Arg, air_value::Inst>;

namespace air_inst {
// ValueId, TypeId and BlockIndex are aliases of one integer type, so the compiler does not notice
// when two of them are swapped in an initialiser.
struct Cast {
  ValueId op;
  TypeId to;
  std::uint64_t opcode;
};
struct Gep {
  TypeId elem;
  ValueId base;
  std::vector<ValueId> indices;
};
struct Load {
  TypeId ty;
  ValueId ptr;
};
struct Binary {
  std::uint64_t opcode;
  ValueId lhs;
  ValueId rhs;
};
// Yields no value and so takes no value id.
struct Store {
  ValueId ptr;
  ValueId value;
};
struct Extract {
  ValueId vector;
  ValueId index;
};
struct Insert {
  ValueId vector;
  ValueId element;
  ValueId index;
};
struct Shuffle {
  ValueId left;
  ValueId right;
  ValueId mask;
};
// Ends a block and hands back a value; Ret is the form without one.
struct Return {
  ValueId value;
};
// ty is the type of the function called, not of the result: yields_value resolves it to a Func and
// reads the result type from there.
struct Call {
  ValueId callee;
  TypeId ty;
  std::vector<ValueId> args;
};
// The indices are plain numbers, unlike those of Gep and Extract, which are value ids.
struct ExtractValue {
  ValueId aggregate;
  std::vector<std::uint32_t> indices;
};
struct InsertValue {
  ValueId aggregate;
  ValueId value;
  std::vector<std::uint32_t> indices;
};
// Marks where a block begins within the flat instruction list. It yields no value and is no
// terminator.
struct Label {
  BlockIndex block;
};
struct Branch {
  BlockIndex target;
};
// Each case pairs the id of the value to match with the block to go to, so the constant itself has
// to be looked up.
struct Switch {
  TypeId ty;
  ValueId value;
  BlockIndex default_block;  // "default" in the debug form
  std::vector<std::pair<ValueId, BlockIndex>> cases;
};
// Pairs a value with a block, in the same order as the cases of Switch. It yields a value, so it
// takes an id.
struct Phi {
  TypeId ty;
  std::vector<std::pair<ValueId, BlockIndex>> incoming;
};
struct Ret {};
}  // namespace air_inst

using AirInst = std::variant<air_inst::Cast, air_inst::Gep, air_inst::Load, air_inst::Binary, air_inst::Store,
                             air_inst::Extract, air_inst::Insert, air_inst::Shuffle, air_inst::Return, air_inst::Call,
                             air_inst::ExtractValue, air_inst::InsertValue, air_inst::Label, air_inst::Branch,
                             air_inst::Switch, air_inst::Phi, air_inst::Ret>;

namespace air_arg_kind {
struct Buffer {
  std::uint64_t location;
  std::string access;
  // An absent size is distinct from a size of 0.
  std::optional<std::uint64_t> size;
};
struct Texture {
  std::uint64_t location;
};
struct Sampler {
  std::uint64_t location;
};
struct ThreadPositionInGrid {};
struct VertexId {};
struct Position {};
struct Visible {};
}  // namespace air_arg_kind

using AirArgKind =
    std::variant<air_arg_kind::Buffer, air_arg_kind::Texture, air_arg_kind::Sampler, air_arg_kind::ThreadPositionInGrid,
                 air_arg_kind::VertexId, air_arg_kind::Position, air_arg_kind::Visible>;

struct AirArg {
  AirArgKind kind;
  std::uint64_t address_space = 0;
  std::string type_name;
  std::string name;
};

namespace air_stage_output {
struct Position {
  std::string type_name;
  std::string name;
};
struct RenderTarget {
  std::uint32_t index;
  std::string type_name;
};
}  // namespace air_stage_output

using AirStageOutput = std::variant<air_stage_output::Position, air_stage_output::RenderTarget>;

struct AirFunctionDecl {
  std::string name;
  TypeId ty = 0;
  bool declaration = false;  // no body in this module (for example an AIR intrinsic)
};

// The lists refer to each other by position, so inserting, removing or reordering an entry
// invalidates the ids that point at or past it.
struct AirModule {
  std::string name;
  std::vector<AirType> types;
  std::vector<TypeId> params;
  std::vector<AirStageOutput> outputs;
  std::vector<AirArg> args;
  std::vector<AirValue> values;
  // Blocks are not nested: the instructions of all blocks follow each other here, with Label
  // entries between them.
  std::vector<AirInst> insts;
  std::vector<AirFunctionDecl> functions;
  std::optional<std::string> visible_output;
  TypeId ret = 0;
};

// Whether an instruction gets the next value id; types resolves call return types.
bool yields_value(const AirInst& inst, const std::vector<AirType>& types);

// Block terminators of render stage functions.
bool is_terminator(const AirInst& inst);

}  // namespace metalair
