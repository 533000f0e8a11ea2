// Decoding of AIR made by LLVM 14 from the hand-written IR in fixtures/: whole-module
// expectations in the compile form, the signature form, the bitcode wrapper, and LLVM's own
// reader as an oracle for the bitstream reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "bitstream_reader.h"
#include "decode_module.h"
#include "module_dump.h"

namespace metalair {
namespace {

// A missing file records a failure with its name and yields empty bytes; the caller carries on
// with those.
std::vector<std::uint8_t> read_fixture(const std::string& file) {
  std::ifstream in(std::string(METALAIR_FIXTURE_DIR) + "/" + file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Value ids number the module-level values first (0 to 8), then the arguments (9 to 14), then the
// constants local to the function (15), then the instructions that yield a result (16 on).
// Operands refer to these ids: inst 1 has base 9, which is Arg(0), and index 16, which is the cast
// in inst 0. Store and Ret yield nothing, so inst 9 and 10 have no value line. Float constants
// appear as raw bits: 1048576000 is 0x3E800000, or 0.25.
const char* const kKernelGolden =
    "name \"add_arrays\"\n"
    "type 0 Void\n"
    "type 1 Float(32)\n"
    "type 2 Ptr { pointee: 1, space: 1 }\n"
    "type 3 Opaque(\"struct._texture_2d_t\")\n"
    "type 4 Ptr { pointee: 3, space: 1 }\n"
    "type 5 Opaque(\"struct._sampler_t\")\n"
    "type 6 Ptr { pointee: 5, space: 2 }\n"
    "type 7 Int(32)\n"
    "type 8 Func { ret: 0, params: [2, 2, 2, 4, 6, 7] }\n"
    "type 9 Ptr { pointee: 8, space: 0 }\n"
    "type 10 Func { ret: 1, params: [1] }\n"
    "type 11 Ptr { pointee: 10, space: 0 }\n"
    "type 12 Other\n"
    "type 13 Int(64)\n"
    "params [2, 2, 2, 4, 6, 7] ret 0\n"
    "arg AirArg { kind: Buffer { location: 0, access: \"read\", size: None }, address_space: 1, type_name: \"float\", name: \"inA\" }\n"
    "arg AirArg { kind: Buffer { location: 1, access: \"read\", size: None }, address_space: 1, type_name: \"float\", name: \"inB\" }\n"
    "arg AirArg { kind: Buffer { location: 2, access: \"read_write\", size: Some(64) }, address_space: 1, type_name: \"float\", name: \"result\" }\n"
    "arg AirArg { kind: Texture { location: 0 }, address_space: 0, type_name: \"texture2d<float, sample>\", name: \"tex\" }\n"
    "arg AirArg { kind: Sampler { location: 0 }, address_space: 0, type_name: \"sampler\", name: \"smp\" }\n"
    "arg AirArg { kind: ThreadPositionInGrid, address_space: 0, type_name: \"uint\", name: \"index\" }\n"
    "value 0 Function(0)\n"
    "value 1 Function(1)\n"
    "value 2 Int { ty: 7, value: 0 }\n"
    "value 3 Int { ty: 7, value: 1 }\n"
    "value 4 Int { ty: 7, value: 4 }\n"
    "value 5 Int { ty: 7, value: 2 }\n"
    "value 6 Int { ty: 7, value: 64 }\n"
    "value 7 Int { ty: 7, value: 3 }\n"
    "value 8 Int { ty: 7, value: 5 }\n"
    "value 9 Arg(0)\n"
    "value 10 Arg(1)\n"
    "value 11 Arg(2)\n"
    "value 12 Arg(3)\n"
    "value 13 Arg(4)\n"
    "value 14 Arg(5)\n"
    "value 15 Float { ty: 1, bits: 1048576000 }\n"
    "value 16 Inst(0)\n"
    "value 17 Inst(1)\n"
    "value 18 Inst(2)\n"
    "value 19 Inst(3)\n"
    "value 20 Inst(4)\n"
    "value 21 Inst(5)\n"
    "value 22 Inst(6)\n"
    "value 23 Inst(7)\n"
    "value 24 Inst(8)\n"
    "inst 0 Cast { op: 14, to: 13, opcode: 1 }\n"
    "inst 1 Gep { elem: 1, base: 9, indices: [16] }\n"
    "inst 2 Load { ty: 1, ptr: 17 }\n"
    "inst 3 Gep { elem: 1, base: 10, indices: [16] }\n"
    "inst 4 Load { ty: 1, ptr: 19 }\n"
    "inst 5 Binary { opcode: 0, lhs: 18, rhs: 20 }\n"
    "inst 6 Call { callee: 1, ty: 10, args: [21] }\n"
    "inst 7 Binary { opcode: 2, lhs: 22, rhs: 15 }\n"
    "inst 8 Gep { elem: 1, base: 11, indices: [16] }\n"
    "inst 9 Store { ptr: 24, value: 23 }\n"
    "inst 10 Ret\n"
    "function AirFunctionDecl { name: \"add_arrays\", ty: 8, declaration: false }\n"
    "function AirFunctionDecl { name: \"air.fast_fabs.f32\", ty: 10, declaration: true }\n";

// Labels take instruction numbers but no value ids, so the first instruction value, 8, is Inst(3).
// A switch case pairs a value id with a block: (1, 2) sends value 1, the integer 0, to block 2,
// and other vertex ids go to block 1. The phi pairs are also value then block: Zero when coming
// from block 0, the loaded vector when coming from block 1.
const char* const kVertexGolden =
    "name \"vertex_main\"\n"
    "type 0 Float(32)\n"
    "type 1 Vector { element: 0, width: 4 }\n"
    "type 2 Ptr { pointee: 1, space: 2 }\n"
    "type 3 Int(32)\n"
    "type 4 Func { ret: 1, params: [2, 3] }\n"
    "type 5 Ptr { pointee: 4, space: 0 }\n"
    "type 6 Other\n"
    "type 7 Other\n"
    "type 8 Void\n"
    "params [2, 3] ret 1\n"
    "arg AirArg { kind: Buffer { location: 0, access: \"read\", size: None }, address_space: 2, type_name: \"float4\", name: \"positions\" }\n"
    "arg AirArg { kind: VertexId, address_space: 0, type_name: \"uint\", name: \"vid\" }\n"
    "output Position { type_name: \"float4\", name: \"position\" }\n"
    "value 0 Function(0)\n"
    "value 1 Int { ty: 3, value: 0 }\n"
    "value 2 Int { ty: 3, value: 1 }\n"
    "value 3 Int { ty: 3, value: 2 }\n"
    "value 4 Int { ty: 3, value: 16 }\n"
    "value 5 Arg(0)\n"
    "value 6 Arg(1)\n"
    "value 7 Zero { ty: 1 }\n"
    "value 8 Inst(3)\n"
    "value 9 Inst(4)\n"
    "value 10 Inst(7)\n"
    "inst 0 Label(0)\n"
    "inst 1 Switch { ty: 3, value: 6, default: 1, cases: [(1, 2)] }\n"
    "inst 2 Label(1)\n"
    "inst 3 Gep { elem: 1, base: 5, indices: [6] }\n"
    "inst 4 Load { ty: 1, ptr: 8 }\n"
    "inst 5 Branch { target: 2 }\n"
    "inst 6 Label(2)\n"
    "inst 7 Phi { ty: 1, incoming: [(7, 0), (9, 1)] }\n"
    "inst 8 Return { value: 10 }\n"
    "function AirFunctionDecl { name: \"vertex_main\", ty: 4, declaration: false }\n";

// The Extract and Insert indices are value ids, not lane numbers. Index 2 is the constant 0 and
// index 10 is the constant 3, so the code reads lane 0 of the sampled colour and writes it to lane
// 3. The elements of Data, in contrast, are the literal lanes 0 and 1 that the shuffle takes from
// the position.
const char* const kFragmentGolden =
    "name \"fragment_main\"\n"
    "type 0 Float(32)\n"
    "type 1 Vector { element: 0, width: 4 }\n"
    "type 2 Opaque(\"struct._texture_2d_t\")\n"
    "type 3 Ptr { pointee: 2, space: 1 }\n"
    "type 4 Opaque(\"struct._sampler_t\")\n"
    "type 5 Ptr { pointee: 4, space: 2 }\n"
    "type 6 Func { ret: 1, params: [1, 3, 5] }\n"
    "type 7 Ptr { pointee: 6, space: 0 }\n"
    "type 8 Vector { element: 0, width: 2 }\n"
    "type 9 Func { ret: 1, params: [3, 5, 8] }\n"
    "type 10 Ptr { pointee: 9, space: 0 }\n"
    "type 11 Other\n"
    "type 12 Int(32)\n"
    "type 13 Vector { element: 12, width: 2 }\n"
    "type 14 Void\n"
    "params [1, 3, 5] ret 1\n"
    "arg AirArg { kind: Position, address_space: 0, type_name: \"float4\", name: \"pos\" }\n"
    "arg AirArg { kind: Texture { location: 0 }, address_space: 0, type_name: \"texture2d<float>\", name: \"tex\" }\n"
    "arg AirArg { kind: Sampler { location: 0 }, address_space: 0, type_name: \"sampler\", name: \"smp\" }\n"
    "output RenderTarget { index: 0, type_name: \"float4\" }\n"
    "value 0 Function(0)\n"
    "value 1 Function(1)\n"
    "value 2 Int { ty: 12, value: 0 }\n"
    "value 3 Int { ty: 12, value: 1 }\n"
    "value 4 Int { ty: 12, value: 2 }\n"
    "value 5 Arg(0)\n"
    "value 6 Arg(1)\n"
    "value 7 Arg(2)\n"
    "value 8 Undefined { ty: 1 }\n"
    "value 9 Data { ty: 13, elements: [0, 1] }\n"
    "value 10 Int { ty: 12, value: 3 }\n"
    "value 11 Inst(1)\n"
    "value 12 Inst(2)\n"
    "value 13 Inst(3)\n"
    "value 14 Inst(4)\n"
    "inst 0 Label(0)\n"
    "inst 1 Shuffle { left: 5, right: 8, mask: 9 }\n"
    "inst 2 Call { callee: 1, ty: 9, args: [6, 7, 11] }\n"
    "inst 3 Extract { vector: 12, index: 2 }\n"
    "inst 4 Insert { vector: 12, element: 13, index: 10 }\n"
    "inst 5 Return { value: 14 }\n"
    "function AirFunctionDecl { name: \"fragment_main\", ty: 6, declaration: false }\n"
    "function AirFunctionDecl { name: \"air.sample_texture_2d.v4f32\", ty: 9, declaration: true }\n";

// The ExtractValue index is a literal position, unlike the Extract index in the fragment module.
// Position 1 of aggregate 8 is value 7, whose bits 1073741824 are 2.0. Like the kernel, this
// single-block body is expected without a Label line.
const char* const kVisibleGolden =
    "name \"scale\"\n"
    "type 0 Float(32)\n"
    "type 1 Func { ret: 0, params: [0, 0] }\n"
    "type 2 Ptr { pointee: 1, space: 0 }\n"
    "type 3 Other\n"
    "type 4 Int(32)\n"
    "type 5 Struct { packed: false, elements: [0, 0] }\n"
    "type 6 Void\n"
    "params [0, 0] ret 0\n"
    "arg AirArg { kind: Visible, address_space: 0, type_name: \"float\", name: \"x\" }\n"
    "arg AirArg { kind: Visible, address_space: 0, type_name: \"float\", name: \"k\" }\n"
    "visible_output \"float\"\n"
    "value 0 Function(0)\n"
    "value 1 Int { ty: 4, value: 0 }\n"
    "value 2 Int { ty: 4, value: 4 }\n"
    "value 3 Int { ty: 4, value: 1 }\n"
    "value 4 Arg(0)\n"
    "value 5 Arg(1)\n"
    "value 6 Float { ty: 0, bits: 1065353216 }\n"
    "value 7 Float { ty: 0, bits: 1073741824 }\n"
    "value 8 Aggregate { ty: 5, elements: [6, 7] }\n"
    "value 9 Inst(0)\n"
    "value 10 Inst(1)\n"
    "value 11 Inst(2)\n"
    "inst 0 ExtractValue { aggregate: 8, indices: [1] }\n"
    "inst 1 Binary { opcode: 2, lhs: 4, rhs: 5 }\n"
    "inst 2 Binary { opcode: 2, lhs: 10, rhs: 9 }\n"
    "inst 3 Return { value: 11 }\n"
    "function AirFunctionDecl { name: \"scale\", ty: 1, declaration: false }\n";

// The function must be defined in the file and listed under the root's named metadata; otherwise
// the decode reports an error instead of a module.
struct Fixture {
  const char* file;
  const char* function;
  const char* root;
  const char* golden;
};

// The parameterised tests and the LLVM comparison both walk this table, so a new row is covered by
// both. Its function name also becomes the test name, so it has to be unique and made of letters,
// digits and underscores.
const Fixture kFixtures[] = {
    {"kernel.bc", "add_arrays", "air.kernel", kKernelGolden},
    {"vertex.bc", "vertex_main", "air.vertex", kVertexGolden},
    {"fragment.bc", "fragment_main", "air.fragment", kFragmentGolden},
    {"visible.bc", "scale", "air.visible", kVisibleGolden},
};

class FixtureDecode : public ::testing::TestWithParam<Fixture> {};

// The third argument, true, asks for the function body as well. Comparing one dump of the whole
// module means that a change in numbering anywhere shows up as a difference in the text.
TEST_P(FixtureDecode, CompileFormMatchesTheExpectedModule) {
  const auto bytes = read_fixture(GetParam().file);
  auto decoded = decode_air_module(bytes, GetParam().function, true, GetParam().root);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(testing::dump(decoded.value()), GetParam().golden);
}

// Decodes the same bytes twice, with and without the body, and uses the full result as the
// reference for the short one. No separate golden text is needed for the signature form.
TEST_P(FixtureDecode, SignatureFormKeepsTheSignatureWithoutTheBody) {
  const auto bytes = read_fixture(GetParam().file);
  auto full = decode_air_module(bytes, GetParam().function, true, GetParam().root);
  auto signature = decode_air_module(bytes, GetParam().function, false, GetParam().root);
  ASSERT_TRUE(full.ok() && signature.ok());
  const AirModule& f = full.value();
  const AirModule& s = signature.value();
  EXPECT_TRUE(s.insts.empty());
  // The compile form's values start with the module-level values, then Arg 0.
  std::size_t module_values = 0;
  // Counts the values that come before the first argument. In the kernel, value 9 is Arg(0), so
  // the count is 9, and the signature form must hold exactly those nine. Arguments, function-local
  // constants such as value 15, and instruction results are absent from it.
  while (module_values < f.values.size() && !std::holds_alternative<air_value::Arg>(f.values[module_values])) {
    ++module_values;
  }
  // Has to be an ASSERT: the loop below indexes both lists up to this count.
  ASSERT_EQ(s.values.size(), module_values);
  for (std::size_t i = 0; i < module_values; ++i) EXPECT_EQ(debug_form(s.values[i]), debug_form(f.values[i]));
  // Takes the full module and replaces just the values and instructions. If the dumps then agree,
  // the types, arguments, outputs and function declarations they print were not affected by
  // leaving out the body.
  AirModule without_body = f;
  without_body.values = s.values;
  without_body.insts.clear();
  EXPECT_EQ(testing::dump(s), testing::dump(without_body));
}

// Cuts the bitcode out of its wrapper and expects the same golden text, which shows that the
// decoder accepts both forms and that the wrapper contributes nothing to the module.
TEST_P(FixtureDecode, RawBitcodeDecodesLikeTheWrappedForm) {
  const auto wrapped = read_fixture(GetParam().file);
  // The wrapper header is five 32-bit fields, 20 bytes in all, so this check covers the byte reads
  // below.
  ASSERT_GE(wrapped.size(), 20u);
  // Stops if a fixture was produced without the wrapper, since the offset and size below would
  // then be read from unrelated bytes.
  ASSERT_EQ(wrapped[0], 0xDE);  // LLVM wraps bitcode for Apple targets
  // The offset is the third header field and the size the fourth, both little-endian. Building
  // them byte by byte works whatever the host's byte order: the bytes 14 00 00 00 give 20, the
  // start of bitcode placed directly after the header.
  const std::uint32_t offset = wrapped[8] | wrapped[9] << 8 | wrapped[10] << 16 | wrapped[11] << 24;
  const std::uint32_t size = wrapped[12] | wrapped[13] << 8 | wrapped[14] << 16 | wrapped[15] << 24;
  const std::vector<std::uint8_t> raw(wrapped.begin() + offset, wrapped.begin() + offset + size);
  auto decoded = decode_air_module(raw, GetParam().function, true, GetParam().root);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(testing::dump(decoded.value()), GetParam().golden);
}

// Names each instance after its function, so a failure reads as Llvm14/FixtureDecode with the test
// and the function instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Llvm14, FixtureDecode, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.function); });

// A plain TEST may share the suite name, because the parameterised instances are registered under
// the Llvm14 prefix.
TEST(FixtureDecode, WrongRootOrNameIsReported) {
  const auto kernel = read_fixture("kernel.bc");
  struct Case {
    const char* name;
    const char* root;
    const char* message;
  };
  // The rows separate three situations: a function that is defined but listed under another root,
  // one that the module merely declares, and one that does not occur at all. The last two give the
  // same message, because a declaration has no body to compile.
  const Case cases[] = {
      {"add_arrays", "air.vertex", "AIR function add_arrays has no air.vertex metadata"},
      {"air.fast_fabs.f32", "air.kernel", "AIR module does not define air.fast_fabs.f32"},
      {"missing", "air.kernel", "AIR module does not define missing"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_air_module(kernel, c.name, true, c.root);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message, c.message);
  }
}

// Every record of the stream in document order (block-info contents aside), as operand lists.
void collect(const std::vector<BitElement>& elements, std::vector<std::vector<std::uint64_t>>& out) {
  // A nested block is flattened in place: its records appear where the block stood, and the block
  // itself adds no row. Only operands are kept, so neither record codes nor block ids take part in
  // the comparison.
  for (const auto& e : elements) {
    if (e.is_block) collect(e.elements, out);
    else out.push_back(e.ops);
  }
}

// Runs LLVM's analyzer on the file and turns its text dump into the same shape that collect
// produces, one operand list per record. If the pipe cannot be opened, the empty result makes the
// caller's count check fail too.
std::vector<std::vector<std::uint64_t>> records_from_llvm(const std::string& path) {
  std::vector<std::vector<std::uint64_t>> out;
  const std::string command = std::string(METALAIR_BCANALYZER) + " -dump " + path;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (!pipe) return out;
  std::string text;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  // pclose also waits for the tool, and a non-zero status means the text may be incomplete.
  EXPECT_EQ(pclose(pipe), 0);
  // Matches self-closing lines only, so the opening and closing lines of blocks are passed over.
  // The end of the line is left open because the dump may print more after the tag. A line such as
  // <ENTRY abbrevid=4 op0=7 op1=9/> yields 7 and 9; the abbreviation id does not fit the operand
  // pattern and is ignored.
  const std::regex record(R"(^\s*<(\w+)([^<>]*)/>)");
  const std::regex op(R"(op\d+=(\d+))");
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, record)) continue;
    const std::string tag = m[1];
    // The dump prints these two in the same self-closing form as records, but they have no row on
    // our side. Keeping them would shift each later index by one.
    if (tag == "BITCODE_WRAPPER_HEADER" || tag == "BLOCKINFO_BLOCK") continue;
    std::vector<std::uint64_t> ops;
    // Needs to be a named string: the regex iterator keeps pointing into it for the whole loop.
    const std::string fields = m[2];
    for (auto it = std::sregex_iterator(fields.begin(), fields.end(), op); it != std::sregex_iterator(); ++it) {
      // Operands can use the full 64 bits, hence the unsigned 64-bit conversion.
      ops.push_back(std::stoull((*it)[1]));
    }
    out.push_back(ops);
  }
  return out;
}

TEST(BitstreamOracle, ReaderAgreesWithLlvmOnEveryRecord) {
  for (const auto& fixture : kFixtures) {
    const auto bytes = read_fixture(fixture.file);
    auto parsed = parse_bitstream(bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    std::vector<std::vector<std::uint64_t>> ours;
    collect(parsed.value().elements, ours);
    const auto llvm = records_from_llvm(std::string(METALAIR_FIXTURE_DIR) + "/" + fixture.file);
    // Equal counts come first, as an ASSERT, because the loop indexes both lists and a single
    // missing record would make the following rows differ.
    ASSERT_EQ(ours.size(), llvm.size()) << fixture.file;
    for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], llvm[i]) << fixture.file << " record " << i;
  }
}

}  // namespace
}  // namespace metalair
