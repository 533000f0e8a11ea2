// Render body lowering on hand-built modules: path expansion through switches and merges, the
// expansion budget, loops, lanes built from undef, and the failure texts of bodies, constants
// and stage interfaces.
#include <gtest/gtest.h>

#include <functional>

#include "render_module.h"

namespace metalair {
namespace {

using namespace testing;
using namespace air_inst;

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A vertex function whose entry block switches on vid: case i goes to block i + 1, the default to
// the last block; every target returns at once.
RenderModule switch_to_returns(std::size_t cases) {
  // For two cases this gives block 0 with the switch, blocks 1 and 2 for the cases and block 3 for
  // the default. Several failure cases below edit the result by position: instruction 0 is the
  // entry label, 1 the switch and 2 the label of block 1, so this order must stay.
  RenderModule r = RenderModule::vertex();
  std::vector<std::pair<ValueId, BlockIndex>> pairs;
  for (std::size_t i = 0; i < cases; ++i) pairs.push_back({r.i32(std::int64_t(i)), BlockIndex(i + 1)});
  const ValueId result = r.out({0.f, 0.f, 0.f, 1.f});
  r.label();
  // Operand 0 is the value id of vid, the first value of the vertex module.
  r.add(Switch{kI32, 0, BlockIndex(cases + 1), pairs});
  // The loop includes b == cases, which makes the extra block for the default.
  for (std::size_t b = 0; b <= cases; ++b) {
    r.label();
    r.add(Return{result});
  }
  return r;
}

// Lowering one block on one path costs one unit. With 254 cases that is the entry, 254 targets and
// the default, 256 in all, which just fits; one more case makes 257 and fails. The entry block
// does not return, so 255 returns are expected, and cases count from 0, so the last is 253.
TEST(RenderBody, SwitchCasesUpToTheBudget) {
  const RenderRun fits = run_render_stage(switch_to_returns(254).m, true);
  ASSERT_TRUE(fits.ok) << fits.error;
  EXPECT_EQ(fits.lowerings, 256u);
  EXPECT_EQ(count_of(fits.wgsl, "return "), 255u);
  EXPECT_NE(fits.wgsl.find("case 253u:"), std::string::npos);

  const RenderRun over = run_render_stage(switch_to_returns(255).m, true);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.error, "AIR render branch expansion exceeds its limit");
}

TEST(RenderBody, MergeBlockIsLoweredOnEveryPathWithItsPhiInput) {
  // Cases 0 and 1 pass through blocks 1 and 2, the default goes straight to the merge block 3,
  // whose phi takes a different corner per edge.
  RenderModule r = RenderModule::vertex();
  const ValueId zero = r.i32(0), one = r.i32(1);
  const ValueId a = r.float4({1.f, 2.f, 3.f, 4.f}), b = r.float4({5.f, 6.f, 7.f, 8.f}),
                c = r.float4({9.f, 10.f, 11.f, 12.f});
  // The undefined struct is only a starting point: InsertValue replaces its member 0 with the
  // position before the return uses it.
  const ValueId undef = r.value(air_value::Undefined{kOut});
  r.label();
  // The default goes directly to block 3, so on that path the predecessor is the entry block 0,
  // and the phi entry {c, 0} applies.
  r.add(Switch{kI32, 0, 3, {{zero, 1}, {one, 2}}});
  r.label();
  r.add(Branch{3});
  r.label();
  r.add(Branch{3});
  r.label();
  const ValueId phi = r.yield(Phi{kFloat4, {{a, 1}, {b, 2}, {c, 0}}});
  const ValueId wrapped = r.yield(InsertValue{undef, phi, {0}});
  r.add(Return{wrapped});
  const RenderRun run = run_render_stage(r.m, true);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.lowerings, 6u);  // entry, 1 and 3, 2 and 3, 3
  const auto case0 = run.wgsl.find("case 0u:"), case1 = run.wgsl.find("case 1u:"), other = run.wgsl.find("default:");
  // npos is the largest size_t, so the chain of comparisons together with the last test also
  // proves that all three labels were found.
  ASSERT_TRUE(case0 < case1 && case1 < other && other != std::string::npos) << run.wgsl;
  const auto first = run.wgsl.find("vec4<f32>(1f, 2f, 3f, 4f)"), second = run.wgsl.find("vec4<f32>(5f, 6f, 7f, 8f)"),
             third = run.wgsl.find("vec4<f32>(9f, 10f, 11f, 12f)");
  // Each corner must lie inside the arm of its own edge: a under case 0, b under case 1, c under
  // the default. Finding the three vectors anywhere would not show that the phi picked the right
  // input.
  EXPECT_TRUE(case0 < first && first < case1) << run.wgsl;
  EXPECT_TRUE(case1 < second && second < other) << run.wgsl;
  EXPECT_TRUE(other < third && third != std::string::npos) << run.wgsl;
  EXPECT_EQ(count_of(run.wgsl, "return "), 3u);
}

// Seeing a block a second time is not enough to make a loop; it has to recur on the path that is
// being followed. Block 1 is lowered once for each of its two cases, so the count is the entry,
// block 1 twice and block 2, 4 in all, with 3 returns.
TEST(RenderBody, OneBlockTargetedByTwoCasesIsNotALoop) {
  RenderModule r = RenderModule::vertex();
  const ValueId zero = r.i32(0), one = r.i32(1), result = r.out({0.f, 0.f, 0.f, 1.f});
  r.label();
  r.add(Switch{kI32, 0, 2, {{zero, 1}, {one, 1}}});
  r.label();
  r.add(Return{result});
  r.label();
  r.add(Return{result});
  const RenderRun run = run_render_stage(r.m, true);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.lowerings, 4u);
  EXPECT_EQ(count_of(run.wgsl, "return "), 3u);
}

// Block 0 goes to 1 and 1 back to 0, so the path meets a block it already contains and stops with
// the loop error.
TEST(RenderBody, BranchBackOnItsOwnPathIsALoop) {
  RenderModule r = RenderModule::vertex();
  r.label();
  r.add(Branch{1});
  r.label();
  r.add(Branch{0});
  const RenderRun run = run_render_stage(r.m, true);
  EXPECT_EQ(run.error, "AIR render loops are unsupported");
}

// Inserts 1, 2, 3, 4 into lanes of an undef float4, except the lane skipped (none: 4 skips nothing).
RenderModule float4_from_undef(std::uint32_t skipped) {
  RenderModule r = RenderModule::vertex();
  ValueId vector = r.value(air_value::Undefined{kFloat4});
  const ValueId undef_out = r.value(air_value::Undefined{kOut});
  std::vector<ValueId> elements, indices;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const float f = float(i + 1);
    // air_value::Float takes the bit pattern, and memcpy reads it from the float without breaking
    // the aliasing rules.
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    elements.push_back(r.value(air_value::Float{kF32, bits}));
    indices.push_back(r.i32(i));
  }
  r.label();
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Each insert takes the previous result as its vector, so the lanes pile up along a chain. The
    // skipped index leaves that lane undefined in the final value.
    if (i != skipped) vector = r.yield(Insert{vector, elements[i], indices[i]});
  }
  r.add(Return{r.yield(InsertValue{undef_out, vector, {0}})});
  return r;
}

TEST(RenderBody, Float4BuiltFromUndefLanes) {
  const RenderRun full = run_render_stage(float4_from_undef(4).m, true);
  ASSERT_TRUE(full.ok) << full.error;
  EXPECT_NE(full.wgsl.find("vec4<f32>(1f, 2f, 3f, 4f)"), std::string::npos) << full.wgsl;
  // Lane 2 is never written, and the error comes when the return needs the whole vector. The
  // undefined start by itself is accepted, as the full variant shows.
  EXPECT_EQ(run_render_stage(float4_from_undef(2).m, true).error, "AIR poison or undef lane is consumed");
}

// The selector is compared as a u32 in the WGSL, so the i32 constant -1 has to appear with the
// same 32 bits, 4294967295.
TEST(RenderBody, MinusOneCaseIsTheLargestU32) {
  RenderModule r = RenderModule::vertex();
  const ValueId minus_one = r.i32(-1), result = r.out({0.f, 0.f, 0.f, 1.f});
  r.label();
  r.add(Switch{kI32, 0, 2, {{minus_one, 1}}});
  r.label();
  r.add(Return{result});
  r.label();
  r.add(Return{result});
  const RenderRun run = run_render_stage(r.m, true);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_NE(run.wgsl.find("case 4294967295u:"), std::string::npos) << run.wgsl;
}

// A module of 17 nested one-member structs around an f32; gives the outermost type.
TypeId nested_structs(RenderModule& r) {
  // Builds from the inside out, and each struct is appended right after the one it contains. The
  // ids are therefore consecutive, which the constant_nesting case uses to walk them in order.
  TypeId inner = kF32;
  for (int i = 0; i < 17; ++i) {
    r.m.types.push_back(air_type::Struct{false, {inner}});
    inner = TypeId(r.m.types.size() - 1);
  }
  return inner;
}

// The fragment function f with a texture (binding 0) and a sampler (binding 1) after p, sampling at
// a constant coordinate; `indices` picks from the sample result.
RenderModule sampling_fragment(std::vector<std::uint32_t> indices, RenderModule r = RenderModule::fragment()) {
  // The position p is argument 0, so the texture becomes argument 1 and the sampler argument 2.
  // The keys in sampling_bindings depend on this.
  const ValueId tex = r.arg(kTexturePtr, AirArg{air_arg_kind::Texture{0}, 1, "texture2d<float, sample>", "tex"});
  const ValueId smp = r.arg(kSamplerPtr, AirArg{air_arg_kind::Sampler{0}, 2, "sampler", "smp"});
  // The assignment replaces the function list, which puts the sampling declaration at index 0, the
  // one callee refers to.
  r.m.functions = {AirFunctionDecl{"air.sample_texture_2d.v4f32", kSampleFn, true}};
  const ValueId callee = r.value(air_value::Function{0});
  // Both words are the bits of 0.5, the middle of the texture.
  const ValueId coordinate = r.value(air_value::Data{kFloat2, {0x3F000000, 0x3F000000}});
  // A set i1 is written as -1, the signed reading of a single one bit.
  const ValueId yes = r.value(air_value::Int{kI1, -1}), no = r.value(air_value::Int{kI1, 0});
  const ValueId offset = r.value(air_value::Zero{kInt2});
  const ValueId level = r.value(air_value::Float{kF32, 0}), zero = r.i32(0);
  r.label();
  const ValueId sample = r.yield(Call{callee, kSampleFn, {tex, smp, coordinate, yes, offset, no, level, level, zero}});
  // The call gives a struct: index 0 picks the colour, index 1 the status, which the sample_status
  // case expects to be refused.
  r.add(Return{r.yield(ExtractValue{sample, std::move(indices)})});
  return r;
}

// The key is the function name with the argument index, the value the WGSL binding number:
// argument 1 gets binding 0 and argument 2 gets binding 1. The argument index and the binding are
// thus independent numbers.
RenderBindingTable sampling_bindings(const std::string& function) {
  RenderBindingTable table;
  table.bindings[{function, 1}] = 0;
  table.bindings[{function, 2}] = 1;
  return table;
}

TEST(RenderBody, FragmentSamplesItsTexture) {
  const RenderRun run = run_render_stage(sampling_fragment({0}).m, false, sampling_bindings("f"));
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_NE(run.wgsl.find("textureSample(tex, smp, "), std::string::npos) << run.wgsl;
  EXPECT_NE(run.wgsl.find("@fragment\nfn f(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32>"),
            std::string::npos)
      << run.wgsl;
}

TEST(RenderBody, InterfaceVariants) {
  // A vertex function without arguments, loading a uniform at index 30 as its position.
  RenderModule v = RenderModule::vertex();
  // Arguments, parameters and values are cleared together because they describe the same inputs.
  // The uniform added next becomes argument 0, which is why the table below uses the key {"v", 0}.
  v.m.args.clear(), v.m.params.clear(), v.m.values.clear();
  // Index 30 with access "read", 16 bytes, space 2 and float4 is the accepted form. The buffer
  // failures further down each change one of these properties.
  const ValueId u = v.arg(kUniformPtr, AirArg{air_arg_kind::Buffer{30, "read", 16}, 2, "float4", "u"});
  const ValueId undef_out = v.value(air_value::Undefined{kOut});
  v.label();
  const ValueId loaded = v.yield(Load{kFloat4, u});
  v.add(Return{v.yield(InsertValue{undef_out, loaded, {0}})});
  RenderBindingTable table;
  table.bindings[{"v", 0}] = 30;
  const RenderRun vertex = run_render_stage(v.m, true, table);
  ASSERT_TRUE(vertex.ok) << vertex.error;
  EXPECT_NE(vertex.wgsl.find("@group(0) @binding(30) var<uniform> u: vec4<f32>;"), std::string::npos) << vertex.wgsl;
  EXPECT_NE(vertex.wgsl.find("fn v() -> @builtin(position) vec4<f32>"), std::string::npos) << vertex.wgsl;

  // A fragment writing render target 3 from a constant with an undef lane that an insert fills,
  // and a -0.0 lane whose bits pass unchanged.
  RenderModule f = RenderModule::fragment();
  // The render target index becomes the location in the WGSL, so 3 instead of 0 shows that it is
  // passed on and not assumed.
  f.m.outputs = {air_stage_output::RenderTarget{3, "float4"}};
  const ValueId one = f.value(air_value::Float{kF32, 0x3F800000});
  // Only the sign bit is set, which is -0.0. It equals 0.0 in a comparison, so a lowering that
  // tests for zero by value could lose the sign; the expected text keeps -0f.
  const ValueId minus_zero = f.value(air_value::Float{kF32, 0x80000000});
  const ValueId hole = f.value(air_value::Undefined{kF32});
  const ValueId partial = f.value(air_value::Aggregate{kFloat4, {one, hole, minus_zero, one}});
  f.label();
  // Lane 1 is the hole in the constant, and this insert fills it before the return reads the
  // vector, so the undefined lane is never consumed.
  f.add(Return{f.yield(Insert{partial, one, f.i32(1)})});
  const RenderRun fragment = run_render_stage(f.m, false);
  ASSERT_TRUE(fragment.ok) << fragment.error;
  EXPECT_NE(fragment.wgsl.find("-> @location(3) vec4<f32>"), std::string::npos) << fragment.wgsl;
  EXPECT_NE(fragment.wgsl.find("vec4<f32>(1f, 1f, -0f, 1f)"), std::string::npos) << fragment.wgsl;
}

struct FailureCase {
  const char* name;
  bool vertex;
  // The module is built by a function that runs inside the test, so nothing is constructed while
  // the table itself is set up.
  std::function<RenderModule()> build;
  std::string error;
};
// gtest finds this function by argument-dependent lookup when it prints a parameter. Without it
// the output would be the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// A vertex body of one block: the instructions `body` adds, then a return of a constant result.
RenderModule vertex_body(const std::function<void(RenderModule&)>& body) {
  // Everything around the added instructions is valid, so an expected error can be traced to the
  // body alone. The result constants are created before body runs, and the values it adds come
  // after them.
  RenderModule r = RenderModule::vertex();
  const ValueId result = r.out({0.f, 0.f, 0.f, 1.f});
  r.label();
  body(r);
  r.add(Return{result});
  return r;
}

// Each entry departs from a working module, mostly in one respect, and gives the exact text
// expected. The modules come from vertex_body, switch_to_returns or sampling_fragment, or are put
// together by hand where the block structure is itself the subject.
const FailureCase kFailures[] = {
    {"frem", true,
     [] {
       return vertex_body([](RenderModule& r) {
         const ValueId f = r.value(air_value::Float{kF32, 0x3F800000});
         r.yield(Binary{6, f, f});
       });
     },
     "AIR render binary opcode 6 is unsupported"},
    {"integer_add", true, [] { return vertex_body([](RenderModule& r) {
                                 // Opcode 0 is refused here because of its i32 operands, unlike
                                 // opcode 6 above, which fails with float operands.
                                 r.yield(Binary{0, r.i32(1), r.i32(2)});
                               }); },
     "AIR render arithmetic requires float operands"},
    {"store", true, [] { return vertex_body([](RenderModule& r) {
                           // The message prints the raw ids of the instruction, so 4 and 9 come
                           // back in the expected text.
                           r.add(Store{4, 9});
                         }); },
     "AIR render instruction Store { ptr: 4, value: 9 } is unsupported"},
    {"lane_index_four", true,
     [] { return vertex_body([](RenderModule& r) {
            // A float4 has lanes 0 to 3, so 4 is the first index past the end.
            r.yield(Extract{r.float4({1.f, 2.f, 3.f, 4.f}), r.i32(4)});
          }); },
     "AIR render vector index is unsupported"},
    {"lane_index_minus_one", true,
     [] { return vertex_body([](RenderModule& r) {
            // A negative index must not be taken as a huge unsigned lane or wrap to the last one;
            // it fails like the one past the end.
            r.yield(Extract{r.float4({1.f, 2.f, 3.f, 4.f}), r.i32(-1)});
          }); },
     "AIR render vector index is unsupported"},
    {"lane_index_computed", true,
     [] { return vertex_body([](RenderModule& r) {
            // Value 0 is vid, known only when the shader runs, so there is no constant lane to
            // pick.
            r.yield(Extract{r.float4({1.f, 2.f, 3.f, 4.f}), 0});
          }); },
     "AIR render vector index is unsupported"},
    {"infinity", true,
     [] {
       return vertex_body([](RenderModule& r) {
         r.yield(Insert{r.value(air_value::Undefined{kFloat4}), r.value(air_value::Float{kF32, 0x7F800000}), r.i32(0)});
       });
     },
     "AIR non-finite render constant is unsupported"},
    {"three_floats_as_float4", true,
     [] {
       return vertex_body([](RenderModule& r) {
         // Three words are given for a type of four lanes. The constant is checked against its
         // type even though lane 0, the one extracted, exists.
         r.yield(Extract{r.value(air_value::Data{kFloat4, {0, 0, 0}}), r.i32(0)});
       });
     },
     "AIR render vector constant type is unsupported"},
    {"zeroinitializer", true,
     [] {
       RenderModule r = RenderModule::vertex();
       r.label();
       r.add(Return{r.value(air_value::Zero{kOut})});
       return r;
     },
     "AIR render operand Zero { ty: 3 } is unsupported or unavailable on this edge"},
    {"i64_constant", true,
     [] {
       return vertex_body([](RenderModule& r) {
         r.yield(Extract{r.float4({1.f, 2.f, 3.f, 4.f}), r.value(air_value::Int{kI64, 7})});
       });
     },
     "AIR render vector index is unsupported"},
    {"constant_nesting", true,
     [] {
       RenderModule r = RenderModule::vertex();
       TypeId type = nested_structs(r);
       ValueId value = r.value(air_value::Float{kF32, 0});
       // Wraps the zero once per struct, innermost type first, so each aggregate holds the value
       // made in the step before. This relies on nested_structs having added its types from
       // kTypeCount upwards.
       for (TypeId t = kTypeCount; t <= type; ++t) value = r.value(air_value::Aggregate{t, {value}});
       r.label();
       r.add(Return{value});
       return r;
     },
     "AIR constant nesting is unsupported"},
    {"undefined_nesting", true,
     [] {
       RenderModule r = RenderModule::vertex();
       // Same depth as the case above, but with a single undefined value of the outermost type.
       // Here the type has to be unfolded rather than a chain of constants, and the text speaks of
       // aggregates.
       const ValueId undef = r.value(air_value::Undefined{nested_structs(r)});
       r.label();
       r.add(Return{undef});
       return r;
     },
     "AIR aggregate nesting is unsupported"},
    {"return_without_struct", true,
     [] {
       RenderModule r = RenderModule::vertex();
       r.label();
       // The vector has the right shape for a position but is not wrapped in the struct that the
       // function returns.
       r.add(Return{r.float4({0.f, 0.f, 0.f, 1.f})});
       return r;
     },
     "AIR return type does not match its function"},
    {"duplicate_case", true,
     [] {
       RenderModule r = switch_to_returns(2);
       // Both cases now name the same constant while still going to different blocks.
       std::get<Switch>(r.m.insts[1]).cases[1].first = std::get<Switch>(r.m.insts[1]).cases[0].first;
       return r;
     },
     "AIR switch case type or uniqueness is malformed"},
    {"i64_switch", true,
     [] {
       RenderModule r = switch_to_returns(1);
       // Only the type stated by the switch changes; the selector and the case constants stay i32.
       std::get<Switch>(r.m.insts[1]).ty = kI64;
       return r;
     },
     "AIR switch selector must be typed i32"},
    {"phi_names_a_predecessor_twice", true,
     [] {
       RenderModule r = RenderModule::vertex();
       const ValueId a = r.float4({1.f, 2.f, 3.f, 4.f});
       r.label();
       r.add(Branch{1});
       r.label();
       // Block 1 has a single incoming edge, from block 0, so two entries for it do not match the
       // edges even though they carry the same value.
       r.yield(Phi{kFloat4, {{a, 0}, {a, 0}}});
       r.add(Return{r.out({0.f, 0.f, 0.f, 1.f})});
       return r;
     },
     "AIR phi predecessor edges differ"},
    // Phis read the values the edge brought in, not those of phis earlier in their own block.
    {"phi_reads_a_phi_of_its_block", true,
     [] {
       RenderModule r = RenderModule::vertex();
       const ValueId a = r.float4({1.f, 2.f, 3.f, 4.f});
       r.label();
       r.add(Branch{1});
       r.label();
       // With the two labels and the branch before it, this phi is instruction 3, the Inst(3) in
       // the expected text. The second phi reads it while the edge from block 0 has not supplied
       // it.
       const ValueId x = r.yield(Phi{kFloat4, {{a, 0}}});
       r.yield(Phi{kFloat4, {{x, 0}}});
       r.add(Return{r.out({0.f, 0.f, 0.f, 1.f})});
       return r;
     },
     "AIR render operand Inst(3) is unsupported or unavailable on this edge"},
    {"phi_in_entry_block", true,
     [] {
       RenderModule r = RenderModule::vertex();
       r.label();
       // The entry block has no predecessor on which a phi could choose, so even an empty one is
       // refused.
       r.yield(Phi{kFloat4, {}});
       r.add(Return{r.out({0.f, 0.f, 0.f, 1.f})});
       return r;
     },
     "AIR entry block cannot contain phi"},
    {"labels_out_of_order", true,
     [] {
       RenderModule r = switch_to_returns(1);
       // Instruction 2 is the label of block 1. Renumbered, the labels read 0, 2, 2 instead of
       // counting up by one.
       std::get<Label>(r.m.insts[2]).block = 2;
       return r;
     },
     "AIR basic block order is malformed"},
    {"instruction_before_label", true,
     [] {
       RenderModule r = RenderModule::vertex();
       r.add(Return{r.out({0.f, 0.f, 0.f, 1.f})});
       return r;
     },
     "AIR instruction has no basic block"},
    {"ret_void", true,
     [] {
       RenderModule r = RenderModule::vertex();
       r.label();
       r.add(Ret{});
       return r;
     },
     "AIR render block terminator is unsupported"},
    {"branch_out_of_range", true,
     [] {
       RenderModule r = RenderModule::vertex();
       r.label();
       // Only block 0 exists, so target 1 is one past the end. A module without blocks gives the
       // same text in the next case, since its entry block 0 is out of range too.
       r.add(Branch{1});
       return r;
     },
     "AIR branch target is out of range"},
    {"no_blocks", true, [] { return RenderModule::vertex(); }, "AIR branch target is out of range"},
    {"vertex_sampling", true,
     [] {
       RenderModule r = RenderModule::vertex();
       // The inputs are emptied and vid added again as argument 0, so that sampling_fragment
       // appends its texture and sampler as arguments 1 and 2, just as it does for a fragment.
       r.m.args.clear(), r.m.params.clear(), r.m.values.clear();
       r.arg(kI32, AirArg{air_arg_kind::VertexId{}, 0, "uint", "vid"});
       r = sampling_fragment({0}, r);
       // Replaces the return of the sampled colour with a valid position, which leaves the
       // sampling call as the only thing a vertex stage cannot take.
       r.m.insts.back() = Return{r.out({0.f, 0.f, 0.f, 1.f})};
       return r;
     },
     "AIR render intrinsic air.sample_texture_2d.v4f32 or its typed signature is unsupported"},
    {"sample_status", false, [] { return sampling_fragment({1}); }, "AIR sample status extraction is unsupported"},
    // Stage interfaces.
    {"fragment_vertex_id", false,
     [] {
       RenderModule r = sampling_fragment({0});
       r.arg(kI32, AirArg{air_arg_kind::VertexId{}, 0, "uint", "vid"});
       return r;
     },
     "AIR render argument vid (VertexId) is unsupported"},
    {"two_vertex_ids", true,
     [] {
       RenderModule r = switch_to_returns(1);
       // The module already has vid as its vertex index, so this second one is a duplicate under
       // another name.
       r.arg(kI32, AirArg{air_arg_kind::VertexId{}, 0, "uint", "again"});
       return r;
     },
     "AIR duplicate render builtin input is unsupported"},
    {"vertex_returns_float4", true,
     [] {
       RenderModule r = switch_to_returns(1);
       r.m.ret = kFloat4;
       return r;
     },
     "AIR position result must be a struct"},
    {"two_outputs", true,
     [] {
       RenderModule r = switch_to_returns(1);
       // The vertex module already has its own output, so this push makes two; the count is
       // refused as well as the kind.
       r.m.outputs.push_back(air_stage_output::RenderTarget{0, "float4"});
       return r;
     },
     "AIR render outputs are unsupported"},
    {"two_render_targets", false,
     [] {
       RenderModule r = sampling_fragment({0});
       r.m.outputs.push_back(air_stage_output::RenderTarget{1, "float4"});
       return r;
     },
     "AIR render outputs are unsupported"},
    {"buffer_index_31", true,
     [] {
       RenderModule r = switch_to_returns(1);
       // One past index 30, which InterfaceVariants accepts. The body never reads the buffer, so
       // the interface is checked whether or not an argument is used.
       r.arg(kUniformPtr, AirArg{air_arg_kind::Buffer{31, "read", 16}, 2, "float4", "u"});
       return r;
     },
     "AIR render buffer u type or address space is unsupported"},
    {"buffer_read_write", true,
     [] {
       RenderModule r = switch_to_returns(1);
       r.arg(kUniformPtr, AirArg{air_arg_kind::Buffer{0, "read_write", 16}, 2, "float4", "u"});
       return r;
     },
     "AIR render buffer u type or address space is unsupported"},
    {"buffer_of_floats", true,
     [] {
       RenderModule r = switch_to_returns(1);
       r.arg(kUniformPtr, AirArg{air_arg_kind::Buffer{0, "read", 16}, 2, "float", "u"});
       return r;
     },
     "AIR render buffer u type or address space is unsupported"},
    {"buffer_without_size", true,
     [] {
       RenderModule r = switch_to_returns(1);
       r.arg(kUniformPtr, AirArg{air_arg_kind::Buffer{0, "read", std::nullopt}, 2, "float4", "u"});
       return r;
     },
     "AIR render buffer u type or address space is unsupported"},
    {"buffer_pointer_space", true,
     [] {
       RenderModule r = switch_to_returns(1);
       // The argument still claims space 2 and passes the buffer checks, but its pointer type says
       // space 1. The disagreement has its own message, distinct from that of the four cases
       // above.
       r.m.types.push_back(air_type::Ptr{kFloat4, 1});
       r.arg(TypeId(r.m.types.size() - 1), AirArg{air_arg_kind::Buffer{0, "read", 16}, 2, "float4", "u"});
       return r;
     },
     "AIR render uniform pointer type differs"},
};

class RenderFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RenderFailure, GivesItsText) {
  const FailureCase& c = GetParam();
  RenderModule r = c.build();
  RenderBindingTable table = sampling_bindings(r.m.name);
  // Gives a binding to each argument that has none yet, so that no case fails merely for lack of
  // one. try_emplace leaves the entries for arguments 1 and 2 as they are; argument 0 gets 10 and
  // argument 3 gets 13, clear of the numbers 0 and 1 already used.
  for (std::uint32_t k = 0; k < r.m.args.size(); ++k) table.bindings.try_emplace({r.m.name, k}, 10 + k);
  const RenderRun run = run_render_stage(r.m, c.vertex, table);
  EXPECT_FALSE(run.ok) << run.wgsl;
  EXPECT_EQ(run.error, c.error);
}

// The name becomes part of the test name, where gtest accepts only letters, digits and underscores
// and requires each to be unique. New entries in the table have to follow that.
INSTANTIATE_TEST_SUITE_P(Cases, RenderFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace metalair
