// Stage interfaces and the extensions a text needs: the vertex layout the
// metadata reports, integers passed between stages, f16 enablement, quad votes
// on bool, and subgroup operations a vertex function reaches through helpers.
#include "compile_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(StageInterface, VertexLayoutMetadataUsesTheAlignedOffsetsAndStride) {
  // half (2 bytes) before float: the float starts at 4, not 2; a sum of sizes
  // would put every later member 2 bytes early.
  Compiled compiled = compile_msl(
      "struct In { half h [[attribute(0)]]; float f [[attribute(1)]];\n"
      "  float3 p [[attribute(2)]]; half2 t [[attribute(3)]]; };\n"
      "vertex float4 v(In in [[stage_in]]) { return float4(in.p, in.f + float(in.h)); }\n");
  ASSERT_TRUE(compiled.ok) << compiled.error;
  // The float3 follows at 8 without being moved up to 16, as alignment goes by the component size.
  // It takes 12 bytes, so the half2 starts at 20 and ends at 24, which is the stride.
  EXPECT_TRUE(has(compiled.metadata,
                  "\"vertexLayout\":{\"arrayStride\":24,\"stepMode\":\"vertex\",\"attributes\":["
                  "{\"shaderLocation\":0,\"offset\":0,\"format\":\"float16\"},"
                  "{\"shaderLocation\":1,\"offset\":4,\"format\":\"float32\"},"
                  "{\"shaderLocation\":2,\"offset\":8,\"format\":\"float32x3\"},"
                  "{\"shaderLocation\":3,\"offset\":20,\"format\":\"float16x2\"}]}"))
      << compiled.metadata;
}

TEST(StageInterface, IntegerStageValuesAreFlat) {
  Compiled compiled = compile_msl(
      "struct In { float2 p [[attribute(0)]]; uint id [[attribute(1)]]; };\n"
      "struct Out { float4 position [[position]]; uint id; int2 k; float w [[flat]]; float s; };\n"
      "vertex Out v(In in [[stage_in]]) { Out o; o.position = float4(in.p, 0.0, 1.0); o.id = in.id;\n"
      "  o.k = int2(1, 2); o.w = 1.0; o.s = 2.0; return o; }\n"
      "fragment float4 f(Out in [[stage_in]]) { return float4(float(in.id), float(in.k.y), in.w, in.s); }\n");
  ASSERT_TRUE(compiled.ok) << compiled.error;
  // The id appears twice with different locations: 1 in the vertex input, where the attribute
  // number decides, and 0 in the stage output, where position takes no location and counting
  // starts with the next member. The integer members become flat without being marked.
  EXPECT_TRUE(has(compiled.wgsl, "@location(1) @interpolate(flat) id: u32,")) << compiled.wgsl;
  EXPECT_TRUE(has(compiled.wgsl, "@location(0) @interpolate(flat) id: u32,")) << compiled.wgsl;
  EXPECT_TRUE(has(compiled.wgsl, "@location(1) @interpolate(flat) k: vec2i,")) << compiled.wgsl;
  // A float is flat only because the source marks it; the unmarked s below has no interpolation
  // attribute.
  EXPECT_TRUE(has(compiled.wgsl, "@location(2) @interpolate(flat) w: f32,")) << compiled.wgsl;
  EXPECT_TRUE(has(compiled.wgsl, "@location(3) s: f32,")) << compiled.wgsl;
}

TEST(StageInterface, HalfVectorsEnableF16AndOnlyThen) {
  Compiled unpacked = compile_msl(
      "kernel void k(device float* o [[buffer(0)]], device const uint* i [[buffer(1)]]) {\n"
      "  half4 h = unpack_unorm4x8_to_half(i[0]); half2 g = unpack_snorm2x16_to_half(i[1]);\n"
      "  o[0] = float(h.x) + float(g.y); }\n");
  ASSERT_TRUE(unpacked.ok) << unpacked.error;
  // The newlines on both sides make sure the directive stands on a line of its own.
  EXPECT_TRUE(has(unpacked.wgsl, "\nenable f16;\n")) << unpacked.wgsl;
  // The unpacked value passes through a real half vector, which needs the extension, and is then
  // widened, since half variables are carried in f32.
  EXPECT_TRUE(has(unpacked.wgsl, "vec4f(vec4h(unpack4x8unorm(")) << unpacked.wgsl;
  EXPECT_TRUE(has(unpacked.wgsl, "vec2f(vec2h(unpack2x16snorm(")) << unpacked.wgsl;

  // Half arithmetic is carried in f32 and needs no extension; names that
  // merely contain "f16" do not count.
  Compiled plain = compile_msl(
      "kernel void k(device float* o [[buffer(0)]]) {\n"
      "  half4 buf16 = half4(1.0h); o[0] = float(buf16.x); }\n");
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_FALSE(has(plain.wgsl, "enable f16;")) << plain.wgsl;
}

TEST(StageInterface, QuadVotesOnBoolCarryTheFlagAsBits) {
  Compiled compiled = compile_msl(
      "fragment float4 f(float4 pos [[position]]) {\n"
      "  bool a = quad_all(pos.x > 1.0); bool b = quad_any(pos.y > 1.0);\n"
      "  return float4(a ? 1.0 : 0.0, b ? 1.0 : 0.0, 0.0, 1.0); }\n");
  ASSERT_TRUE(compiled.ok) << compiled.error;
  // The quad swaps take numbers, not bool, so the flag travels as 0u or 1u and is compared with 0u
  // at the end. The pixel's own value is combined with those of its three neighbours: for flags 1,
  // 1, 0, 1 the & gives 0 and so false, while the | checked below for quad_any gives 1 and so
  // true.
  EXPECT_TRUE(has(compiled.wgsl,
                  "var a: bool = (select(0u, 1u, pos.x > 1.0f) & quadSwapX(select(0u, 1u, pos.x > 1.0f)) & "
                  "quadSwapY(select(0u, 1u, pos.x > 1.0f)) & quadSwapDiagonal(select(0u, 1u, pos.x > 1.0f))) != 0u;"))
      << compiled.wgsl;
  EXPECT_TRUE(has(compiled.wgsl, "| quadSwapDiagonal(select(0u, 1u, pos.y > 1.0f))) != 0u;")) << compiled.wgsl;
}

TEST(StageInterface, SubgroupHelpersReachedFromVertexAreRefused) {
  const char* helpers =
      "float inner(float x) { return simd_sum(x); }\n"
      "float outer(float x) { return inner(x) * 2.0; }\n";
  Compiled vertex = compile_msl(std::string(helpers) +
                                "vertex float4 v(uint id [[vertex_id]]) { return float4(outer(float(id))); }\n");
  EXPECT_FALSE(vertex.ok);
  // The vertex function calls only outer, yet the message names inner, where the operation is
  // used, so the check has to follow calls through more than one level.
  EXPECT_EQ(vertex.error,
            "v: helper 'inner' uses subgroup operations, which are available in compute and "
            "fragment functions only");
  // The problem is reported once, not again for each helper on the way to it.
  ASSERT_EQ(vertex.diagnostics.size(), 1u);

  // The same helpers from a fragment function are fine.
  Compiled fragment =
      compile_msl(std::string(helpers) + "fragment float4 f(float4 p [[position]]) { return float4(outer(p.x)); }\n");
  EXPECT_TRUE(fragment.ok) << fragment.error;
}

TEST(StageInterface, BraceInitializedOutputsStartAtZeroOrAreConstructed) {
  Compiled compiled = compile_msl(
      "struct Out { float4 color [[color(0)]]; };\n"
      "fragment Out f() { Out out = {}; Out other = { float4(1.0) };\n"
      "  out.color = other.color; return out; }\n");
  ASSERT_TRUE(compiled.ok) << compiled.error;
  // Empty braces become a declaration without an initializer, which WGSL sets to zero. The
  // semicolon right after the type is part of the match, so an added initializer would fail it.
  EXPECT_TRUE(has(compiled.wgsl, "var out: Out;\n")) << compiled.wgsl;
  // Braces with values turn into a call of the struct's constructor.
  EXPECT_TRUE(has(compiled.wgsl, "var other: Out = Out(vec4f(1.0f));")) << compiled.wgsl;
}

}  // namespace
