// Stitchable function bodies that stop the lowering: shuffle masks, casts, constants and
// instructions outside the supported set, each with its text.
#include <gtest/gtest.h>

#include <functional>

#include "stitch/stitch_lowering.h"

namespace metalair {
namespace {

using namespace air_inst;

// Type ids of the table below.
enum : TypeId { kVoid, kHalf, kHalf4, kFloat, kFloat4, kI32, kInt4, kI64, kLong4, kInt2, kHalf2, kTypes };

// f(a: float4, b: float4) -> float4, values 0 and 1 its arguments; `body` adds instructions and
// gives the value the function returns.
struct StitchModule {
  AirModule m;
  // Adds the two arguments before any body runs, which gives them value ids 0 and 1. The rows
  // below rely on those numbers when they write operands as plain 0 and 1.
  StitchModule() {
    m.name = "f";
    // The order has to follow the enum above, because a type id is an index into this list: entry
    // 5 is the 32-bit integer that kI32 names.
    m.types = {air_type::Void{},          air_type::Float{16},         air_type::Vector{kHalf, 4},
               air_type::Float{32},       air_type::Vector{kFloat, 4}, air_type::Int{32},
               air_type::Vector{kI32, 4}, air_type::Int{64},           air_type::Vector{kI64, 4},
               air_type::Vector{kI32, 2}, air_type::Vector{kHalf, 2}};
    m.ret = kFloat4;
    m.params = {kFloat4, kFloat4};
    m.args = {AirArg{air_arg_kind::Visible{}, 0, "float4", "a"}, AirArg{air_arg_kind::Visible{}, 0, "float4", "b"}};
    m.visible_output = "float4";
    value(air_value::Arg{0});
    value(air_value::Arg{1});
  }
  // The id is the position in m.values, so values may only be appended. The first value that a
  // body adds gets id 2.
  ValueId value(AirValue v) {
    m.values.push_back(std::move(v));
    return ValueId(m.values.size() - 1);
  }
  // Instruction indexes and value ids are counted apart: in a body without constants the first
  // instruction has index 0 but its result is value 2. Operands take the value id, which is what
  // this returns.
  ValueId yield(AirInst inst) {
    m.insts.push_back(std::move(inst));
    return value(air_value::Inst{std::uint32_t(m.insts.size() - 1)});
  }
  ValueId i32(std::int64_t v) { return value(air_value::Int{kI32, v}); }
};

// One row: a body that builds the unsupported construct in a fresh module and returns the id to be
// returned, and the exact text the lowering must give.
struct StitchFailure {
  const char* name;
  std::function<ValueId(StitchModule&)> body;
  std::string error;
};
// googletest finds this overload when it prints a parameter, so a failing row shows its name
// instead of the raw bytes of the struct.
void PrintTo(const StitchFailure& c, std::ostream* out) { *out << c.name; }

// Success is turned into the word "lowered", so a row that unexpectedly lowers fails as a readable
// text mismatch, and one helper serves both the failing rows and the sound body.
std::string lower_failure(const StitchFailure& c) {
  StitchModule s;
  const ValueId returned = c.body(s);
  // Added after the body has run, so the return is the last instruction and can use what the body
  // produced.
  s.m.insts.push_back(Return{returned});
  wgsl::Module shader;
  auto lowered = lower_stitchable_function(s.m, shader);
  return lowered.ok() ? std::string("lowered") : lowered.error().message;
}

const StitchFailure kFailures[] = {
    {"mask_from_an_argument",
     [](StitchModule& s) {
       // The third field is the value id of the mask, here argument b, which is no constant.
       return s.yield(Shuffle{0, 1, 1});
     },
     "AIR shuffle mask must be a constant integer vector"},
    {"mask_beyond_the_values",
     [](StitchModule& s) {
       // The module holds only two values at this point, so the id is past the end of the list. It
       // must give the same text as a mask that is not constant.
       return s.yield(Shuffle{0, 1, 999});
     },
     "AIR shuffle mask must be a constant integer vector"},
    {"mask_element_overflows",
     [](StitchModule& s) {
       // 0x100000000 is 2^32, one more than an unsigned 32-bit integer holds.
       return s.yield(Shuffle{0, 1, s.value(air_value::Data{kInt4, {0, 1, 2, 0x100000000ull}})});
     },
     "AIR shuffle mask overflows"},
    {"mask_of_i64",
     [](StitchModule& s) {
       // The lanes themselves are valid; only the 64-bit element type is refused.
       return s.yield(Shuffle{0, 1, s.value(air_value::Data{kLong4, {0, 1, 2, 3}})});
     },
     "AIR shuffle mask type is unsupported"},
    {"mask_count_differs_from_its_type",
     [](StitchModule& s) {
       return s.yield(Shuffle{0, 1, s.value(air_value::Data{kInt4, {0, 1, 2}})});
     },
     "AIR shuffle mask type is unsupported"},
    {"mask_picks_lane_8_of_two_float4",
     [](StitchModule& s) {
       // Two float4 operands give lanes 0 to 7, so 8 is the first index out of range.
       return s.yield(Shuffle{0, 1, s.value(air_value::Data{kInt4, {0, 1, 2, 8}})});
     },
     "AIR shuffle mask is out of range"},
    {"mask_element_computed",
     [](StitchModule& s) {
       // The lane comes from an instruction and sits in an otherwise constant aggregate, so the
       // mask is refused for one element and the text speaks of a vector index.
       const ValueId lane = s.yield(Extract{0, s.i32(0)});
       return s.yield(Shuffle{0, 1, s.value(air_value::Aggregate{kInt4, {s.i32(0), s.i32(1), s.i32(2), lane}})});
     },
     "AIR vector index must be an in-range constant integer"},
    {"shuffle_of_half4_and_float4",
     [](StitchModule& s) {
       // Both operands have four lanes and the mask is sound, so only the element types differ.
       return s.yield(Shuffle{0, s.value(air_value::Undefined{kHalf4}), s.value(air_value::Data{kInt4, {0, 1, 2, 3}})});
     },
     "AIR shufflevector types differ"},
    {"cast_opcode_9",
     [](StitchModule& s) {
       return s.yield(Cast{0, kFloat4, 9});
     },
     "AIR stitchable cast opcode 9 is unsupported"},
    {"fptrunc_to_another_width",
     [](StitchModule& s) {
       // Opcode 7 narrows floats, but here four lanes would become two. The text names only the
       // opcode, though the shape is what is wrong.
       return s.yield(Cast{0, kHalf2, 7});
     },
     "AIR stitchable cast opcode 7 is unsupported"},
    {"fpext_float_to_float",
     [](StitchModule& s) {
       return s.yield(Cast{0, kFloat4, 8});
     },
     "AIR stitchable cast opcode 8 is unsupported"},
    {"fpext_of_undef",
     [](StitchModule& s) {
       // Widening half4 to float4 is a valid pair of types, so the row reaches the undefined
       // lanes.
       return s.yield(Cast{s.value(air_value::Undefined{kHalf4}), kFloat4, 8});
     },
     "AIR poison or undef lane is consumed"},
    {"cast_to_an_integer_vector",
     [](StitchModule& s) {
       // Opcode 7 is a known cast, and the text is about the integer element type, so the
       // destination type is what stops this row.
       return s.yield(Cast{0, kInt4, 7});
     },
     "AIR stitchable vector element type is unsupported"},
    {"cast_to_an_integer",
     [](StitchModule& s) {
       return s.yield(Cast{0, kI64, 7});
     },
     "AIR stitchable type Int(64) is unsupported"},
    {"float_infinity",
     [](StitchModule& s) {
       // 0x7F800000 is positive infinity as a 32-bit float. It stands in the last lane, so looking
       // at the first lane alone would miss it.
       return s.yield(Binary{0, 0, s.value(air_value::Data{kFloat4, {0, 0, 0, 0x7F800000}})});
     },
     "AIR non-finite float constants are unsupported"},
    {"half_nan",
     [](StitchModule& s) {
       // 0x7E00 has all five exponent bits set and a nonzero fraction, which makes it a NaN as a
       // half.
       return s.yield(Cast{s.value(air_value::Data{kHalf4, {0, 0x7E00, 0, 0}}), kFloat4, 8});
     },
     "AIR non-finite half constants are unsupported"},
    {"half_bits_beyond_16",
     [](StitchModule& s) {
       // 0x10000 needs 17 bits, so it is no half at all and gets another text than the NaN above.
       return s.yield(Cast{s.value(air_value::Data{kHalf4, {0, 0x10000, 0, 0}}), kFloat4, 8});
     },
     "AIR floating constant type is unsupported"},
    {"integer_operand",
     [](StitchModule& s) {
       // The text prints the operand itself; ty 5 is kI32.
       return s.yield(Binary{0, 0, s.i32(1)});
     },
     "AIR stitchable operand Int { ty: 5, value: 1 } is unsupported"},
    {"vector_constant_of_three",
     [](StitchModule& s) {
       const ValueId one = s.value(air_value::Float{kFloat, 0x3F800000});
       return s.yield(Binary{0, 0, s.value(air_value::Aggregate{kFloat4, {one, one, one}})});
     },
     "AIR vector constant width is malformed"},
    {"vector_constant_of_halves",
     [](StitchModule& s) {
       // 0x3C00 is 1.0 as a half. The count of four is right, so only the element type disagrees
       // with float4.
       const ValueId one = s.value(air_value::Float{kHalf, 0x3C00});
       return s.yield(Binary{0, 0, s.value(air_value::Aggregate{kFloat4, {one, one, one, one}})});
     },
     "AIR vector constant element type is malformed"},
    {"data_constant_of_three",
     [](StitchModule& s) {
       return s.yield(Binary{0, 0, s.value(air_value::Data{kFloat4, {0, 0, 0}})});
     },
     "AIR vector data constant width is malformed"},
    {"frem",
     [](StitchModule& s) {
       return s.yield(Binary{6, 0, 1});
     },
     "AIR floating binary opcode 6 is unsupported"},
    {"half4_plus_float4",
     [](StitchModule& s) {
       // The operand is undefined as well, yet the expected text is the type mismatch, so the
       // types have to be compared before any lane is read.
       return s.yield(Binary{0, 0, s.value(air_value::Undefined{kHalf4})});
     },
     "AIR floating binary operand types differ"},
    {"load",
     [](StitchModule& s) {
       return s.yield(Load{kFloat4, 0});
     },
     "AIR stitchable instruction Load { ty: 4, ptr: 0 } is unsupported"},
};

class StitchableBodyFailure : public ::testing::TestWithParam<StitchFailure> {};

TEST_P(StitchableBodyFailure, GivesItsText) { EXPECT_EQ(lower_failure(GetParam()), GetParam().error); }

INSTANTIATE_TEST_SUITE_P(Cases, StitchableBodyFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The table's module lowers when its body is sound, so each row fails for its own reason.
TEST(StitchableBody, ShuffleOfBothArgumentsLowers) {
  // Lanes 0 to 3 come from a and 4 to 7 from b, so this mask picks a.x, b.y, a.z and b.w. The
  // empty error text goes unread, as lower_failure uses only the body.
  EXPECT_EQ(lower_failure({"sound",
                           [](StitchModule& s) {
                             return s.yield(Shuffle{0, 1, s.value(air_value::Data{kInt4, {0, 5, 2, 7}})});
                           },
                           ""}),
            "lowered");
}

}  // namespace
}  // namespace metalair
