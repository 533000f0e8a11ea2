// Structs that live in buffers keep Metal's offsets, sizes and strides: what is emitted for each
// vector kind, and the members whose Metal layout has no WGSL counterpart.
#include "compile_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BufferLayout, EachVectorKindHasMetalsSizeAndAlignment) {
  Compiled compiled = compile_msl(
      "struct Kinds {\n"
      "  float a; float3 b; packed_float3 c; float d; float2 e; packed_float2 f; float4 g; packed_float4 h;\n"
      "  int3 i; uint3 j; packed_int3 k; packed_uint2 l; float3 m[2]; packed_float3 n[2]; float3x3 o;\n"
      "};\n"
      "kernel void k(device Kinds* kinds [[buffer(0)]], device packed_float3* points [[buffer(1)]],\n"
      "              device packed_float2& corner [[buffer(2)]]) {\n"
      "  kinds[0].a = kinds[0].c.x + points[0].y;\n"
      "  corner = corner + float2(1.0);\n"
      "}\n");
  ASSERT_TRUE(compiled.ok) << compiled.error;
  // Offsets (Metal): a 0, b 16, c 32, d 44, e 48, f 56, g 64, h 80, i 96, j 112, k 128, l 140,
  // m 160, n 192, o 224; size 272. WGSL reaches the same with @size(16) on three-component
  // vectors and arrays of scalars for packed ones.
  EXPECT_NE(compiled.wgsl.find("struct Kinds {\n"
                               "    a: f32,\n"
                               "    @size(16) b: vec3f,\n"
                               "    c: array<f32, 3>,\n"
                               "    d: f32,\n"
                               "    e: vec2f,\n"
                               "    f: array<f32, 2>,\n"
                               "    g: vec4f,\n"
                               "    h: array<f32, 4>,\n"
                               "    @size(16) i: vec3i,\n"
                               "    @size(16) j: vec3u,\n"
                               "    k: array<i32, 3>,\n"
                               "    l: array<u32, 2>,\n"
                               "    m: array<vec3f, 2>,\n"
                               "    n: array<array<f32, 3>, 2>,\n"
                               "    o: mat3x3f,\n"
                               "};\n"),
            std::string::npos)
      << compiled.wgsl;
  EXPECT_NE(compiled.wgsl.find("var<storage, read_write> points: array<array<f32, 3>>;"), std::string::npos)
      << compiled.wgsl;
  // The metadata names the type the WGSL declares.
  EXPECT_NE(compiled.metadata.find("{\"name\":\"c\",\"type\":\"array<f32, 3>\",\"mslType\":\"packed_float3\""),
            std::string::npos)
      << compiled.metadata;
  EXPECT_NE(compiled.wgsl.find("var<storage, read_write> corner: array<f32, 2>;"), std::string::npos) << compiled.wgsl;
  EXPECT_NE(compiled.wgsl.find("kinds[0].a = (_msl_unpack_vec3f(kinds[0].c).x + _msl_unpack_vec3f(points[0]).y);"),
            std::string::npos)
      << compiled.wgsl;
  EXPECT_NE(compiled.wgsl.find("corner = _msl_pack_vec2f(_msl_unpack_vec2f(corner) + vec2f(1.0f));"), std::string::npos)
      << compiled.wgsl;
}

TEST(BufferLayout, BraceListsStorePackedMembersAsMetalLaysThemOut) {
  Compiled compiled = compile_msl(
      "struct Segment { packed_float3 start; float weight; packed_float2 end; };\n"
      "kernel void k(device Segment* s [[buffer(0)]]) {\n"
      "  Segment a = {float3(1.0), 2.0, float2(3.0, 4.0)};\n"
      "  s[0] = a;\n"
      "}\n");
  ASSERT_TRUE(compiled.ok) << compiled.error;
  EXPECT_NE(compiled.wgsl.find("var a: Segment = Segment(_msl_pack_vec3f(vec3f(1.0f)), 2.0f, "
                               "_msl_pack_vec2f(vec2f(3.0f, 4.0f)));"),
            std::string::npos)
      << compiled.wgsl;
}

TEST(BufferLayout, StageInterfaceStructsKeepTheirVectors) {
  // Between stages there is no memory layout: a packed member stays a vector there.
  Compiled compiled = compile_msl(
      "struct Out { float4 position [[position]]; packed_float3 color; };\n"
      "vertex Out v(uint id [[vertex_id]]) {\n"
      "  Out o; o.position = float4(0.0, 0.0, 0.0, 1.0); o.color = float3(1.0); return o;\n"
      "}\n"
      "fragment float4 f(Out in [[stage_in]]) { return float4(in.color, 1.0); }\n");
  ASSERT_TRUE(compiled.ok) << compiled.error;
  EXPECT_NE(compiled.wgsl.find("@location(0) color: vec3f,"), std::string::npos) << compiled.wgsl;
  EXPECT_EQ(compiled.wgsl.find("_msl_unpack"), std::string::npos) << compiled.wgsl;
}

TEST(BufferLayout, MembersWithoutAWgslLayoutAreRefusedByName) {
  // WGSL gives every scalar 4 bytes, and uniform buffers no 4-byte-aligned arrays, so these
  // structs could not keep Metal's offsets.
  const std::string kDevice = "\nkernel void k(device Item* items [[buffer(0)]]) { items[0].weight = 1.0; }\n";
  const std::string kConstant =
      "\nkernel void k(constant Item& items [[buffer(0)]], device float* out [[buffer(1)]]) "
      "{ out[0] = items.weight; }\n";
  const struct {
    const char* declarations;
    const std::string& kernel;
    const char* message;
  } cases[] = {
      {"struct Item { float weight; short count; };", kDevice,
       "struct 'Item' in buffer 'items' has member 'count' of type short, whose Metal layout of fewer than 32 bits "
       "per scalar is unsupported"},
      {"struct Inner { uchar2 flags; }; struct Item { float weight; Inner inner; };", kDevice,
       "struct 'Inner' in buffer 'items' has member 'flags' of type uchar2, whose Metal layout of fewer than 32 "
       "bits per scalar is unsupported"},
      {"struct Item { bool on; float weight; };", kDevice,
       "struct 'Item' in buffer 'items' has member 'on' of type bool, whose Metal layout of fewer than 32 bits per "
       "scalar is unsupported"},
      {"struct Item { packed_float3 direction; float weight; };", kConstant,
       "struct 'Item' in constant buffer 'items' has packed member 'direction' of type packed_float3, which a "
       "uniform buffer cannot lay out as Metal does; use a device buffer or an unpacked vector"},
  };
  for (const auto& c : cases) {
    Compiled compiled = compile_msl(c.declarations + c.kernel);
    EXPECT_FALSE(compiled.ok) << c.declarations;
    EXPECT_EQ(compiled.error, c.message) << c.declarations;
  }
  // The same struct as a local value has no memory layout to keep.
  EXPECT_TRUE(compile_msl("struct Item { float weight; short count; };\n"
                          "kernel void k(device float* out [[buffer(0)]]) { Item item; item.weight = 2.0;\n"
                          "  item.count = 3; out[0] = item.weight + float(item.count); }\n")
                  .ok);
}

}  // namespace
