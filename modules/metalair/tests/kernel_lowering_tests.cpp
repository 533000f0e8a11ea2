// Compute lowering and the shared lowering rules on hand-built AIR models: failure tables,
// binding numbers, exact metadata, and entry-point names the WGSL cannot carry.
#include <gtest/gtest.h>

#include "case_name.h"
#include "lower/json_text.h"
#include "lower/kernel_bindings.h"
#include "lowering.h"
#include "translation.h"

namespace metalair {
namespace {

namespace t = air_type;
namespace v = air_value;
namespace i = air_inst;

// A kernel over a read-write float buffer, a read-write uint buffer and the thread position.
// Value ids: 1..6 the constants below, 7..9 the arguments, 10 on the instructions' results.
enum : ValueId { kI32Three = 1, kI32ThirtyTwo, kF32Infinity, kI64Five, kF32Two, kI64Huge, kFloats, kUints, kThread };
// Each value is an index into the m.types list that kernel_with fills, so the two orders have to
// match: kF32 is 3 because t::Float{32} is the fourth entry. A type added in the middle of one
// list shifts the ids after it and must be added at the same place in the other.
enum : TypeId { kVoid = 0, kI32, kI64, kF32, kFloatPtr, kUintPtr, kKernelType, kF16 };

// Wraps the given instructions in a complete module, so a test supplies just the body and refers
// to operands by value id. Ids are handed out by position in m.values: 0 is the function itself, 1
// to 6 the constants, 7 to 9 the arguments, and the results follow from 10.
AirModule kernel_with(std::vector<AirInst> insts, std::string name = "k") {
  AirModule m;
  m.name = std::move(name);
  m.types = {t::Void{},
             t::Int{32},
             t::Int{64},
             t::Float{32},
             t::Ptr{kF32, 1},
             t::Ptr{kI32, 1},
             t::Func{kVoid, {kFloatPtr, kUintPtr, kI32}},
             t::Float{16}};
  // The parameter types repeat those of the Func entry above, and m.args below describes the same
  // three parameters in the same order. A change to one of the three lists has to be made in the
  // others.
  m.params = {kFloatPtr, kUintPtr, kI32};
  m.ret = kVoid;
  m.args = {AirArg{air_arg_kind::Buffer{0, "read_write", std::nullopt}, 1, "float", "floats"},
            AirArg{air_arg_kind::Buffer{1, "read_write", std::nullopt}, 1, "uint", "uints"},
            AirArg{air_arg_kind::ThreadPositionInGrid{}, 0, "uint", "tid"}};
  m.functions = {AirFunctionDecl{m.name, kKernelType, false}};
  // The order must follow the ValueId enum. The float entries hold IEEE bit patterns: 0x7F800000
  // is positive infinity and 0x40000000 is 2.0. The last integer, 4294967296, is 2 to the power
  // 32, the smallest non-negative value that no longer fits in 32 bits.
  m.values = {v::Function{0},
              v::Int{kI32, 3},
              v::Int{kI32, 32},
              v::Float{kF32, 0x7F800000u},
              v::Int{kI64, 5},
              v::Float{kF32, 0x40000000u},
              v::Int{kI64, 4294967296ll},
              v::Arg{0},
              v::Arg{1},
              v::Arg{2}};
  // Gives a value id only to instructions that produce a result, so ids and instruction indices
  // drift apart. For Binary, Gep, Store, Gep the ids are 10, 11, none, 12, and id 12 refers to
  // instruction index 3. The loop has to come before insts is moved from below.
  for (std::size_t n = 0; n < insts.size(); ++n) {
    if (yields_value(insts[n], m.types)) m.values.push_back(v::Inst{std::uint32_t(n)});
  }
  m.insts = std::move(insts);
  // The closing return is added here, so callers leave it out of their lists; an empty list gives
  // a kernel that returns at once.
  m.insts.push_back(i::Ret{});
  return m;
}

// One rejected kernel body. The insts are passed to kernel_with, which adds the return, and
// message is compared as a whole, not as a substring.
struct FailureCase {
  const char* label;
  std::vector<AirInst> insts;
  const char* message;
};

class KernelFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(KernelFailures, StopWithTheirMessage) {
  auto lowered = lower_air_kernel(kernel_with(GetParam().insts), 1, 1, 1);
  // A streamed operand is evaluated only when the assertion fails. Here that means the lowering
  // succeeded, so value() is read only when there is a value to print.
  ASSERT_FALSE(lowered.ok()) << lowered.value().wgsl;
  EXPECT_EQ(lowered.error().message, GetParam().message);
  EXPECT_EQ(lowered.error().code, 0u);
}

// Opcode 7, the left shift, appears twice because its amount decides: 32 and a runtime amount
// fail, while the constant 3 passes in the test below. Opcode 6 gives a different text for integer
// and for float operands. The branch and switch texts echo raw ids, so "ty: 1, value: 9" is kI32
// and kThread, and "(1, 2)" is kI32Three going to block 2; renumbering the enums changes these
// strings.
INSTANTIATE_TEST_SUITE_P(
    Table, KernelFailures,
    ::testing::Values(
        FailureCase{"udiv", {i::Binary{3, kThread, kI32Three}}, "AIR binary opcode 3 is unsupported"},
        FailureCase{"sdiv", {i::Binary{4, kThread, kI32Three}}, "AIR binary opcode 4 is unsupported"},
        FailureCase{"urem", {i::Binary{5, kThread, kI32Three}}, "AIR binary opcode 5 is unsupported"},
        FailureCase{"srem", {i::Binary{6, kThread, kI32Three}}, "AIR binary opcode 6 is unsupported"},
        FailureCase{"lshr", {i::Binary{8, kThread, kI32Three}}, "AIR binary opcode 8 is unsupported"},
        FailureCase{"ashr", {i::Binary{9, kThread, kI32Three}}, "AIR binary opcode 9 is unsupported"},
        FailureCase{"shl by 32", {i::Binary{7, kThread, kI32ThirtyTwo}}, "AIR binary opcode 7 is unsupported"},
        FailureCase{"shl by a variable", {i::Binary{7, kThread, kThread}}, "AIR binary opcode 7 is unsupported"},
        FailureCase{"frem", {i::Binary{6, kF32Two, kF32Two}}, "AIR floating binary opcode 6 is unsupported"},
        FailureCase{
            "infinity", {i::Binary{0, kF32Infinity, kF32Two}}, "AIR non-finite float constants are unsupported"},
        FailureCase{"mixed operands", {i::Binary{0, kThread, kF32Two}}, "AIR binary operands must be 32-bit integers"},
        FailureCase{"branch", {i::Branch{1}}, "AIR kernel instruction Branch { target: 1 } is unsupported"},
        FailureCase{"switch",
                    {i::Switch{kI32, kThread, 1, {{kI32Three, 2}}}},
                    "AIR kernel instruction Switch { ty: 1, value: 9, default: 1, cases: [(1, 2)] } is unsupported"},
        FailureCase{"index past 32 bits",
                    {i::Gep{kF32, kFloats, {kI64Huge}}},
                    "AIR buffer indices must be zero-extended 32-bit values"},
        FailureCase{"two indices",
                    {i::Gep{kF32, kFloats, {kI64Five, kI64Five}}},
                    "AIR pointer arithmetic is limited to one buffer index"},
        FailureCase{"sext", {i::Cast{kThread, kI64, 2}}, "AIR cast opcode 2 is unsupported"},
        FailureCase{"load of another type", {i::Load{kI32, kFloats}}, "AIR load type differs from its buffer element"},
        FailureCase{
            "store of another type", {i::Store{kFloats, kThread}}, "AIR store type differs from its buffer element"},
        FailureCase{"half operand", {i::Store{kFloats, 42}}, "AIR value reference is out of range"}),
    testing::CaseName{});

// The literal ids in the body are results counted from 10: the shift is 10, the uints pointer 11,
// the floats pointer 12, the loaded value 13 and the product 14. The stores yield nothing and take
// no id. Inserting an instruction that yields a value means renumbering the operands after it.
TEST(KernelLowering, AcceptsAConstantShiftAndAConstantIndex) {
  // tid << 3 stored at uints[5]; floats[5] loaded and stored back doubled.
  auto lowered = lower_air_kernel(
      kernel_with({i::Binary{7, kThread, kI32Three}, i::Gep{kI32, kUints, {kI64Five}}, i::Store{11, 10},
                   i::Gep{kF32, kFloats, {kI64Five}}, i::Load{kF32, 12}, i::Binary{2, 13, kF32Two}, i::Store{12, 14}}),
      4, 2, 1);
  ASSERT_TRUE(lowered.ok()) << lowered.error().message;
  const std::string& wgsl = lowered.value().wgsl;
  // The three numbers passed to lower_air_kernel appear in the attribute in the same order, x, y,
  // z; distinct 4 and 2 would expose a swap.
  EXPECT_NE(wgsl.find("@compute @workgroup_size(4, 2, 1)"), std::string::npos) << wgsl;
  EXPECT_NE(wgsl.find("<< 3u"), std::string::npos) << wgsl;
  // The index is a 64-bit constant in the model but a u32 literal in the WGSL, which is why 5
  // passes and kI64Huge is refused in the failure table.
  EXPECT_NE(wgsl.find("uints[5u] = "), std::string::npos) << wgsl;
  EXPECT_NE(wgsl.find("* 2f"), std::string::npos) << wgsl;
  // The kernel declares tid as a single uint, while the WGSL builtin is a vec3<u32>. The parameter
  // therefore takes the suffix _grid.
  EXPECT_NE(wgsl.find("fn k(@builtin(global_invocation_id) tid_grid: vec3<u32>)"), std::string::npos) << wgsl;
}

// The whole metadata string is compared, so key order, spacing and the empty lists for attributes,
// parameters and bindings are part of the expectation. The module is built by hand because
// kernel_with would bring in two buffers and a thread position.
TEST(KernelLowering, MetadataOfAKernelWithoutResourcesIsExact) {
  AirModule m;
  m.name = "k";
  m.types = {t::Void{}, t::Func{0, {}}};
  m.functions = {AirFunctionDecl{"k", 1, false}};
  m.values = {v::Function{0}};
  m.insts = {i::Ret{}};
  auto lowered = lower_air_kernel(m, 8, 8, 1);
  ASSERT_TRUE(lowered.ok()) << lowered.error().message;
  EXPECT_EQ(
      lowered.value().metadata,
      "{\"version\":4,\"shader\":{\"vertexEntry\":null,\"fragmentEntry\":null,\"computeEntry\":\"k\"},"
      "\"functions\":[{\"name\":\"k\",\"qualifier\":\"kernel\",\"returnType\":\"void\",\"mslReturnType\":\"void\","
      "\"workgroupSize\":[8,8,1],\"attributes\":[],\"parameters\":[]}],\"bindings\":[]}");
  EXPECT_NE(lowered.value().wgsl.find("fn k()"), std::string::npos) << lowered.value().wgsl;
}

TEST(KernelLowering, EntryPointNamesWgslCannotCarryFailInsteadOfBeingRenamed) {
  // The names cover several reasons for refusal: reserved words, a leading digit, a character
  // outside identifiers, the leading double underscore and the lone underscore that WGSL forbids,
  // and the predeclared name vec4. The body is empty, so the name is the only thing that can fail.
  for (const char* name : {"fn", "let", "1k", "a-b", "__k", "_", "vec4"}) {
    auto lowered = lower_air_kernel(kernel_with({}, name), 1, 1, 1);
    ASSERT_FALSE(lowered.ok()) << name;
    // Only the fixed start of the message is compared, so the check holds for whichever name and
    // reason follow it.
    EXPECT_TRUE(lowered.error().message.starts_with("AIR WGSL output failed: entry point name "))
        << lowered.error().message;
  }
}

// Unlike an entry point, an argument can be renamed. The two buffers both called fn become fn_1
// and fn_2, which solves the reserved word and the clash at once, and the dot in a.b becomes an
// underscore before _grid is added. The metadata still carries the names from the model, so a
// caller can find arguments by them.
TEST(KernelLowering, ArgumentNamesWgslCannotCarryAreRenamedButKeptInTheMetadata) {
  AirModule m = kernel_with({i::Gep{kF32, kFloats, {kI64Five}}, i::Store{10, kF32Two}});
  m.args[0].name = "fn";
  m.args[1].name = "fn";
  m.args[2].name = "a.b";
  auto lowered = lower_air_kernel(m, 1, 1, 1);
  ASSERT_TRUE(lowered.ok()) << lowered.error().message;
  const std::string& wgsl = lowered.value().wgsl;
  EXPECT_NE(wgsl.find("var<storage, read_write> fn_1: array<f32>"), std::string::npos) << wgsl;
  EXPECT_NE(wgsl.find("var<storage, read_write> fn_2: array<u32>"), std::string::npos) << wgsl;
  EXPECT_NE(wgsl.find("a_b_grid: vec3<u32>"), std::string::npos) << wgsl;
  EXPECT_NE(lowered.value().metadata.find("\"name\":\"fn\""), std::string::npos);
  EXPECT_NE(lowered.value().metadata.find("\"name\":\"a.b\""), std::string::npos);
}

// Binding numbers: one argument list per case, the numbers (or the error) it gives.
struct BindingCase {
  const char* label;
  std::vector<AirArg> args;
  // Expected binding numbers in argument order; left empty, and not looked at, when an error is
  // expected.
  std::vector<std::uint32_t> numbers;
  // Null means the arguments are accepted; otherwise the exact message.
  const char* error;
};

// The defaults give a read-only device buffer without a size; space 2 makes it a constant buffer.
// The name is built from the index, so buffer(0) is the b0 that the expected messages mention.
AirArg buffer(std::uint64_t location, std::uint64_t space = 1, std::optional<std::uint64_t> size = std::nullopt) {
  return AirArg{air_arg_kind::Buffer{location, "read", size}, space, "float", "b" + std::to_string(location)};
}
AirArg texture(std::uint64_t location) {
  return AirArg{air_arg_kind::Texture{location}, 0, "texture2d<float, sample>", "t"};
}
AirArg sampler(std::uint64_t location) { return AirArg{air_arg_kind::Sampler{location}, 0, "sampler", "s"}; }

// Fills in types, parameters and arguments but no functions, values or instructions. That is
// enough for collecting bindings and writing metadata, not for lowering a body.
AirModule module_of(const std::vector<AirArg>& args) {
  // Types: 0 void, 1 float, 2 device float*, 3 constant float*, 4 texture, 5 texture*, 6 sampler, 7 sampler*.
  AirModule m;
  m.name = "k";
  m.types = {t::Void{},
             t::Float{32},
             t::Ptr{1, 1},
             t::Ptr{1, 2},
             t::Opaque{"struct._texture_2d_t"},
             t::Ptr{4, 1},
             t::Opaque{"struct._sampler_t"},
             t::Ptr{6, 2}};
  m.args = args;
  for (const AirArg& arg : args) {
    // Only address space 2 selects the constant pointer. Any other buffer space, such as the 3 in
    // the table below, gets the device pointer type.
    if (std::holds_alternative<air_arg_kind::Buffer>(arg.kind)) m.params.push_back(arg.address_space == 2 ? 3 : 2);
    else if (std::holds_alternative<air_arg_kind::Texture>(arg.kind)) m.params.push_back(5);
    else m.params.push_back(7);
  }
  return m;
}

class BindingNumbers : public ::testing::TestWithParam<BindingCase> {};

TEST_P(BindingNumbers, AreSharedByAllKinds) {
  auto collected = collect_kernel_bindings(module_of(GetParam().args));
  if (GetParam().error) {
    ASSERT_FALSE(collected.ok());
    EXPECT_EQ(collected.error().message, GetParam().error);
    return;
  }
  ASSERT_TRUE(collected.ok()) << collected.error().message;
  // Comparing the collected numbers as one list checks their count and their order as well as
  // their values.
  std::vector<std::uint32_t> numbers;
  for (const auto& binding : collected.value()) numbers.push_back(binding.binding);
  EXPECT_EQ(numbers, GetParam().numbers);
}

// Buffers keep their own index. A texture or sampler takes its index if that is free and otherwise
// the next free number: with buffer, texture and sampler all at 0, the texture moves to 1 and the
// sampler past both to 2. After buffers 2 and 0, texture 0 lands on 1. The pairs 30 and 31, 127
// and 128, 15 and 16 mark the last accepted and first refused index of each kind. The constant
// array is 8 bytes, two floats, where one float of 4 passes in the metadata test.
INSTANTIATE_TEST_SUITE_P(
    Table, BindingNumbers,
    ::testing::Values(
        BindingCase{"buffer texture sampler at 0", {buffer(0), texture(0), sampler(0)}, {0, 1, 2}, nullptr},
        BindingCase{"buffer and texture at 3", {buffer(3), texture(3)}, {3, 4}, nullptr},
        BindingCase{"index 2 then 0 then texture 0", {buffer(2), buffer(0), texture(0)}, {2, 0, 1}, nullptr},
        BindingCase{"two buffers at 3", {buffer(3), buffer(3, 2, 4)}, {}, "AIR duplicate buffer index 3"},
        BindingCase{"buffer 30", {buffer(30)}, {30}, nullptr},
        BindingCase{"buffer 31", {buffer(31)}, {}, "AIR buffer index 31 is out of range"},
        BindingCase{"texture 127", {texture(127)}, {127}, nullptr},
        BindingCase{"texture 128", {texture(128)}, {}, "AIR texture index 128 is out of range"},
        BindingCase{"sampler 15", {sampler(15)}, {15}, nullptr},
        BindingCase{"sampler 16", {sampler(16)}, {}, "AIR sampler index 16 is out of range"},
        BindingCase{"constant array", {buffer(0, 2, 8)}, {}, "AIR constant buffer b0 arrays are unsupported"},
        BindingCase{"space 3", {buffer(0, 3)}, {}, "AIR buffer b0 element type float is unsupported"}),
    testing::CaseName{});

TEST(KernelMetadata, EscapesNamesAndSpellsBufferTypes) {
  AirModule m = module_of({buffer(0, 2, 4), buffer(1)});
  m.args[0].name = "k\t\"é";
  // WGSL storage buffers have no write-only mode, so "write" is expected as "read_write" in the
  // binding entry.
  m.args[1].kind = air_arg_kind::Buffer{1, "write", std::nullopt};
  m.types.push_back(t::Func{0, {3, 2}});
  // Without a workgroup size the function entry has no workgroupSize key at all, unlike the entry
  // for the lowered kernel above.
  auto metadata = kernel_function_metadata(m, std::nullopt);
  ASSERT_TRUE(metadata.ok()) << metadata.error().message;
  // The address space decides both spellings: the constant buffer of one float is a reference and
  // a plain f32, the device buffer a pointer and a runtime-sized array.
  EXPECT_EQ(metadata.value().function_entry,
            "{\"name\":\"k\",\"qualifier\":\"kernel\",\"returnType\":\"void\",\"mslReturnType\":\"void\","
            "\"attributes\":[],\"parameters\":[{\"name\":\"k\\u0009\\\"é\",\"mslType\":\"constant float&\","
            "\"wgslType\":\"f32\",\"attributes\":[{\"name\":\"buffer\",\"index\":0,\"value\":null}],"
            "\"resource\":{\"kind\":\"buffer\",\"index\":0,\"group\":0,\"binding\":0}},{\"name\":\"b1\","
            "\"mslType\":\"device float*\",\"wgslType\":\"array<f32>\",\"attributes\":[{\"name\":\"buffer\","
            "\"index\":1,\"value\":null}],\"resource\":{\"kind\":\"buffer\",\"index\":1,\"group\":0,\"binding\":1}}]}");
  // The entries are joined by commas without enclosing brackets, and the uniform entry has no
  // access key.
  EXPECT_EQ(metadata.value().binding_entries,
            "{\"group\":0,\"binding\":0,\"type\":\"uniform\",\"name\":\"k\\u0009\\\"é\",\"dataType\":\"f32\","
            "\"visibility\":\"kernel\"},{\"group\":0,\"binding\":1,\"type\":\"storage\",\"access\":\"read_write\","
            "\"name\":\"b1\",\"dataType\":\"array<f32>\",\"visibility\":\"kernel\"}");
}

// The module breaks two rules, a buffer index of 31 and a float return type (type 1), so the
// message shows which check comes first.
TEST(KernelMetadata, ReturnTypeIsCheckedBeforeArguments) {
  AirModule m = module_of({buffer(31)});
  m.ret = 1;
  auto metadata = kernel_function_metadata(m, std::nullopt);
  ASSERT_FALSE(metadata.ok());
  EXPECT_EQ(metadata.error().message, "AIR kernels must return void");
}

TEST(KernelLowering, ThroughTheExportsFromAFixtureLibrary) {
  const auto library = testing::read_fixture_file("compute.metallib");
  const auto add = testing::compile_compute(library, "add", 8, 8, 1);
  ASSERT_TRUE(add.ok) << add.error;
  // The full text is pinned, including the generated names and the two line breaks at the end. The
  // position is read into _e6 once and indexes all three buffers.
  EXPECT_EQ(add.wgsl,
            "@group(0) @binding(0) var<storage, read> a: array<f32>;\n"
            "@group(0) @binding(1) var<storage, read> b: array<f32>;\n"
            "@group(0) @binding(2) var<storage, read_write> sum: array<f32>;\n"
            "\n"
            "@compute @workgroup_size(8, 8, 1)\n"
            "fn add(@builtin(global_invocation_id) index_grid: vec3<u32>) {\n"
            "    let _e6 = index_grid.x;\n"
            "    let _e9 = a[_e6];\n"
            "    let _e12 = b[_e6];\n"
            "    let _e13 = _e9 + _e12;\n"
            "    sum[_e6] = _e13;\n"
            "    return;\n"
            "}\n"
            "\n");
  // A name that is absent from the library comes back as an error text that includes the name.
  const auto missing = testing::compile_compute(library, "nope", 1, 1, 1);
  EXPECT_EQ(missing.error, "Metal function nope is missing");
}

}  // namespace
}  // namespace metalair
