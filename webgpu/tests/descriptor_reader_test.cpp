// Enum tables and descriptor readers on plain script values (no GPU needed).
#include "tarvo/webgpu/descriptor_readers.h"
#include "tarvo/webgpu/enum_tables.h"
#include "tarvo/webgpu/script_values.h"

#include <gtest/gtest.h>

#include <JavaScriptCore/JavaScript.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::webgpu {
namespace {

// Gives each test a JavaScriptCore global context of its own, created and released with the
// fixture. Globals that a script sets, such as bytes in the buffer source test, therefore cannot
// leak into another test.
class ScriptValues : public ::testing::Test {
 protected:
  ScriptValues() : ctx(JSGlobalContextCreate(nullptr)) {}
  ~ScriptValues() override { JSGlobalContextRelease(ctx); }

  // Wraps the source in parentheses so that text such as {width: 256} parses as an object literal
  // and not as a block. A script that throws fails the expectation but still yields undefined, so
  // the reader called next receives a usable value. The result is not protected; it stays alive
  // because JavaScriptCore scans the stack, so keeping one in heap memory would need
  // JSValueProtect.
  JSValueRef eval(const std::string& source) {
    JSStringRef script = JSStringCreateWithUTF8CString(("(" + source + ")").c_str());
    JSValueRef exception = nullptr;
    // The null object makes the global object this, and 1 is the line number at which error
    // positions start.
    JSValueRef value = JSEvaluateScript(ctx, script, nullptr, nullptr, 1, &exception);
    JSStringRelease(script);
    EXPECT_EQ(exception, nullptr) << source;
    return value ? value : JSValueMakeUndefined(ctx);
  }
  static std::string text(WGPUStringView view) { return view.data ? std::string(view.data, view.length) : "<none>"; }

  JSGlobalContextRef ctx;
};

// Sends every value through three integer readers. A number loses its fraction toward zero and is
// clamped to the range of the field: -3.9 becomes -3 as int32 but 0 in the unsigned fields, and 2
// ** 40 is 1099511627776, which fits 64 bits but stops at UINT32_MAX and INT32_MAX in the narrower
// ones.
TEST_F(ScriptValues, NumbersTruncateAndSaturateIntoTheirField) {
  struct Case {
    const char* source;
    uint32_t u32;
    uint64_t u64;
    int32_t i32;
  };
  const Case cases[] = {
      {"-1", 0, 0, -1},
      {"3.9", 3, 3, 3},
      {"-3.9", 0, 0, -3},
      {"2 ** 40", UINT32_MAX, uint64_t(1) << 40, INT32_MAX},
      {"-(2 ** 40)", 0, 0, INT32_MIN},
      {"2 ** 70", UINT32_MAX, UINT64_MAX, INT32_MAX},
      {"NaN", 0, 0, 0},
      {"'7'", 7, 7, 7},
      {"({})", 0, 0, 0},
      {"({ valueOf() { throw new Error('no'); } })", 0, 0, 0},
  };
  for (const Case& c : cases) {
    JSValueRef value = eval(c.source);
    // The fallback 99 is in none of the expected columns, so a reader that used its default for
    // NaN, an object or a throwing valueOf would be caught here. Those values count as given and
    // become 0.
    EXPECT_EQ(readUint32(ctx, value, 99), c.u32) << c.source;
    EXPECT_EQ(readUint64(ctx, value, 99), c.u64) << c.source;
    EXPECT_EQ(readInt32(ctx, value, 99), c.i32) << c.source;
  }
  // Just undefined and null count as absent and take the caller's fallback, here 42, or false for
  // a boolean.
  for (const char* absent : {"undefined", "null"}) {
    EXPECT_EQ(readUint32(ctx, eval(absent), 42), 42u) << absent;
    EXPECT_FALSE(readBool(ctx, eval(absent))) << absent;
  }
  // Lengths saturate like other numbers, then stop at the bound every array conversion keeps to:
  // no reader walks the four billion entries a sparse array may claim.
  EXPECT_EQ(scriptLength(ctx, eval("({length: 2 ** 40})")), 65536u);
  // 65535.9 loses its fraction and lands one below the bound, so it is not rounded up to 65536.
  EXPECT_EQ(scriptLength(ctx, eval("({length: 65535.9})")), 65535u);
  EXPECT_EQ(scriptLength(ctx, eval("'abc'")), 0u) << "primitives have no length here";
  // A script's sequence is read whole or refused, never cut to the bound.
  struct Sequence {
    const char* source;
    uint32_t length;
    // Null when the length is accepted, otherwise the whole message, which begins with the label
    // passed to readSequenceLength.
    const char* refusal;
  };
  // The rows sit on both sides of the bound: 65536 entries pass, while 65537 are refused and
  // report length 0. The message shows the number before any clamping, such as 1099511627776 or
  // inf. Negative, NaN, throwing and missing lengths mean an empty list and are not refused.
  const Sequence sequences[] = {
      {"Object.assign([], {length: 65536})", 65536, nullptr},
      {"({length: 65535.9})", 65535, nullptr},
      {"Object.assign([], {length: 65537})", 0, "list: 65537 entries are more than the 65536 allowed"},
      {"({length: 2 ** 40})", 0, "list: 1099511627776 entries are more than the 65536 allowed"},
      {"({length: Infinity})", 0, "list: inf entries are more than the 65536 allowed"},
      {"({length: -5})", 0, nullptr},
      {"({length: NaN})", 0, nullptr},
      {"({get length() { throw new Error('no'); }})", 0, nullptr},
      {"'abc'", 0, nullptr},
      {"undefined", 0, nullptr},
  };
  for (const Sequence& c : sequences) {
    const SequenceLength read = readSequenceLength(ctx, eval(c.source), "list");
    EXPECT_EQ(read.length, c.length) << c.source;
    // The null case is turned into nullopt by hand, since a std::string must not be built from a
    // null pointer.
    EXPECT_EQ(read.refusal, c.refusal ? std::optional<std::string>(c.refusal) : std::nullopt) << c.source;
  }
  EXPECT_EQ(scriptString(ctx, eval("null")), "");
  EXPECT_EQ(scriptString(ctx, eval("12")), "12");
  // Compares the value handles themselves, so it relies on JSValueMakeUndefined giving the same
  // handle for each call on this context.
  EXPECT_EQ(member(ctx, eval("5"), "size"), JSValueMakeUndefined(ctx)) << "a number read as a dictionary";
}

// Three kinds of check work together: the sizes catch a missing or extra name, the sample members
// catch a wrong number in either direction, and the absent names catch an entry that should not be
// accepted.
TEST_F(ScriptValues, EnumTablesHoldTheKnownNamesBothWays) {
  const WebGpuEnumTables& t = webGpuEnumTables();
  struct Size {
    const EnumTable& table;
    size_t size;
  };
  // The counts are exact, so adding a name to a table or dropping one needs the matching change
  // here.
  const Size sizes[] = {{t.textureFormat, 50},
                        {t.textureDimension, 3},
                        {t.textureViewDimension, 6},
                        {t.textureAspect, 5},
                        {t.addressMode, 3},
                        {t.filterMode, 2},
                        {t.mipmapFilterMode, 2},
                        {t.compareFunction, 8},
                        {t.blendFactor, 17},
                        {t.blendOperation, 5},
                        {t.primitiveTopology, 5},
                        {t.indexFormat, 2},
                        {t.frontFace, 2},
                        {t.cullMode, 3},
                        {t.stencilOperation, 8},
                        {t.vertexFormat, 37},
                        {t.vertexStepMode, 2},
                        {t.loadOp, 2},
                        {t.storeOp, 2},
                        {t.bufferBindingType, 3},
                        {t.samplerBindingType, 3},
                        {t.textureSampleType, 5},
                        {t.storageTextureAccess, 3},
                        {t.queryType, 2},
                        {t.errorFilter, 3},
                        {t.canvasAlphaMode, 2}};
  // A failure gives only the index into the list above: 0 is textureFormat and 25 is
  // canvasAlphaMode. Keep that in mind when inserting a row.
  for (size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ(sizes[i].table.size(), sizes[i].size) << "table " << i;

  struct Member {
    const EnumTable& table;
    const char* name;
    uint32_t value;
  };
  // Rows that use a WGPU constant follow the header's numbering, while plain literals, such as 6
  // for the sample type uint, pin the number itself.
  const Member members[] = {
      {t.textureFormat, "rgba8unorm", WGPUTextureFormat_RGBA8Unorm},
      {t.textureFormat, "bgra8unorm", WGPUTextureFormat_BGRA8Unorm},
      {t.textureFormat, "depth24plus-stencil8", WGPUTextureFormat_Depth24PlusStencil8},
      {t.textureFormat, "astc-4x4-unorm", WGPUTextureFormat_ASTC4x4Unorm},
      {t.textureAspect, "plane1-only", 0x50001},
      {t.blendFactor, "one-minus-src1-alpha", 17},
      {t.vertexFormat, "unorm8x4-bgra", WGPUVertexFormat_Unorm8x4BGRA},
      {t.bufferBindingType, "uniform", 2},
      {t.textureSampleType, "uint", 6},
      {t.canvasAlphaMode, "premultiplied", 2},
  };
  // The way back matters as well: if two names shared one of these numbers, name() could return
  // just one of them.
  for (const Member& m : members) {
    EXPECT_EQ(m.table.value(m.name), m.value) << m.name;
    EXPECT_EQ(m.table.name(m.value), m.name) << m.name;
  }
  // The last entry is a known name in capitals, which shows that the lookup respects case.
  for (const char* absent : {"r16snorm", "rg16snorm", "rgba16snorm", "bc2-rgba-unorm", "RGBA8UNORM"})
    EXPECT_FALSE(t.textureFormat.value(absent)) << absent;
  for (const char* absent : {"sint8", "snorm8", "sint16", "snorm16"}) EXPECT_FALSE(t.vertexFormat.value(absent));

  // Order is part of what is checked. The names at indexes 0 and 2 and at the end are pinned, and
  // index 7 by its value, so a row inserted near the front fails the test.
  std::vector<std::string_view> names;
  for (const FeatureRow& row : featureTable) names.push_back(row.name);
  EXPECT_EQ(names.front(), "depth-clip-control");
  EXPECT_EQ(names[2], "timestamp-query");
  EXPECT_EQ(names.back(), "dual-source-blending");
  EXPECT_EQ(featureTable[7].value, WGPUFeatureName_ShaderF16);
}

// A name the table does not hold is no error for the script: the reader writes one line to stderr
// and returns the caller's default.
TEST_F(ScriptValues, UnknownEnumStringsAreLoggedAndTakeTheDefault) {
  const EnumTable& formats = webGpuEnumTables().textureFormat;
  ::testing::internal::CaptureStderr();
  const uint32_t unknown = readEnumValue(ctx, formats, eval("'r16snorm'"), WGPUTextureFormat_BGRA8Unorm);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(unknown, WGPUTextureFormat_BGRA8Unorm);
  // Compares the complete captured text, so anything else printed to stderr between capture and
  // release would fail this too.
  EXPECT_EQ(log, "[webgpu] webgpu: unknown enum r16snorm\n");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(readEnumValue(ctx, formats, eval("undefined"), 7), 7u);
  EXPECT_EQ(readEnumValue(ctx, formats, eval("'r8uint'"), 7), uint32_t(WGPUTextureFormat_R8Uint));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "absent and known values log nothing";
}

// Extents, origins and colours may each come as an array or as an object with named members. The
// rows show where a missing entry and an empty one give different results.
TEST_F(ScriptValues, ExtentsOriginsAndColours) {
  struct ExtentCase {
    const char* source;
    uint32_t w, h, d;
  };
  // An entry beyond the end of the array takes its default, while one that is there but undefined
  // or null converts to 0: [256] has height 1, and [256, undefined] has height 0. The array-like
  // object with length 2 is not taken for an array; it is read by member name, finds no width and
  // gives 0, 1, 1.
  const ExtentCase extents[] = {
      {"[256]", 256, 1, 1},
      {"[256, 128]", 256, 128, 1},
      {"[256, undefined]", 256, 0, 1},
      {"[256, 128, 4]", 256, 128, 4},
      {"[1, 2, null]", 1, 2, 0},
      {"{width: 256}", 256, 1, 1},
      {"{width: 4, height: 5, depthOrArrayLayers: 6}", 4, 5, 6},
      {"undefined", 0, 1, 1},
      {"5", 0, 1, 1},
      {"{0: 9, 1: 9, length: 2}", 0, 1, 1},
  };
  for (const ExtentCase& c : extents) {
    const Extent3D e = readExtent3D(ctx, eval(c.source));
    // Comparing vectors makes a failure print all three numbers at once.
    EXPECT_EQ(std::vector<uint32_t>({e.width, e.height, e.depthOrArrayLayers}), std::vector<uint32_t>({c.w, c.h, c.d}))
        << c.source;
  }

  struct OriginCase {
    const char* source;
    uint32_t x, y, z;
  };
  // Each axis defaults to 0, so here a null entry and a missing one cannot be told apart.
  const OriginCase origins[] = {{"null", 0, 0, 0}, {"[1, 2]", 1, 2, 0}, {"[1, null, 3]", 1, 0, 3}, {"{y: 3}", 0, 3, 0}};
  for (const OriginCase& c : origins) {
    const Origin3D o = readOrigin3D(ctx, eval(c.source));
    EXPECT_EQ(std::vector<uint32_t>({o.x, o.y, o.z}), std::vector<uint32_t>({c.x, c.y, c.z})) << c.source;
  }

  struct ColorCase {
    const char* source;
    double r, g, b, a;
  };
  // Alpha defaults to 0 and not to 1, so [1, 0, 0] is fully transparent. A fifth entry, the 9, is
  // ignored.
  const ColorCase colors[] = {{"[1, 0, 0]", 1, 0, 0, 0},
                              {"{r: 1}", 1, 0, 0, 0},
                              {"[0.5, 0.25, null, 1, 9]", 0.5, 0.25, 0, 1},
                              {"undefined", 0, 0, 0, 0}};
  for (const ColorCase& c : colors) {
    const Color k = readColor(ctx, eval(c.source));
    EXPECT_EQ(std::vector<double>({k.r, k.g, k.b, k.a}), std::vector<double>({c.r, c.g, c.b, c.a})) << c.source;
  }
}

// Covers the memory side of a copy, its texture side, and the raw bytes that script buffers
// expose.
TEST_F(ScriptValues, CopyLayoutsAndBufferSources) {
  const WGPUTexelCopyBufferLayout defaults = readTexelCopyBufferLayout(ctx, eval("{}"));
  EXPECT_EQ(defaults.offset, 0u);
  EXPECT_EQ(defaults.bytesPerRow, 0xFFFFFFFFu) << "absent bytesPerRow is Dawn's undefined stride, not 0";
  EXPECT_EQ(defaults.rowsPerImage, 0xFFFFFFFFu);
  const WGPUTexelCopyBufferLayout given =
      readTexelCopyBufferLayout(ctx, eval("{offset: 2 ** 33, bytesPerRow: 1024, rowsPerImage: 4}"));
  // 2 ** 33 needs more than 32 bits, so an offset read through the 32-bit reader would saturate
  // and fail here.
  EXPECT_EQ(given.offset, uint64_t(1) << 33);
  EXPECT_EQ(given.bytesPerRow, 1024u);
  EXPECT_EQ(given.rowsPerImage, 4u);

  // The empty texture object does not stop the parse: the origin and mip level beside it are still
  // read, and the aspect that was not given becomes All.
  const TexelCopyTextureInfo texture =
      readTexelCopyTextureInfo(ctx, eval("{texture: {}, origin: [1, 2], mipLevel: 3}"));
  EXPECT_EQ(texture.info.texture, nullptr) << "an object without a record gives an empty handle";
  EXPECT_EQ(texture.info.origin.y, 2u);
  EXPECT_EQ(texture.info.mipLevel, 3u);
  EXPECT_EQ(texture.info.aspect, WGPUTextureAspect_All);

  struct SourceCase {
    const char* source;
    size_t byteLength;
    size_t elementSize;
    bool hasData;  // false: no data pointer at all
  };
  // byteLength counts bytes and elementSize gives the unit, so a Uint32Array of 3 is 3 × 4 = 12
  // bytes. A DataView and a plain object with a byteLength member are not accepted as sources and
  // come back with 0 bytes and unit 1.
  const SourceCase sources[] = {
      {"new ArrayBuffer(8)", 8, 1, true},  {"new Uint32Array(3)", 12, 4, true},
      {"new Float64Array(0)", 0, 1, true}, {"new DataView(new ArrayBuffer(8))", 0, 1, false},
      {"({byteLength: 8})", 0, 1, false},  {"5", 0, 1, false},
  };
  for (const SourceCase& c : sources) {
    const BufferSource s = readBufferSource(ctx, eval(c.source));
    EXPECT_EQ(s.byteLength, c.byteLength) << c.source;
    EXPECT_EQ(s.elementSize, c.elementSize) << c.source;
    if (!c.hasData) {
      EXPECT_EQ(s.data, nullptr) << c.source;
    }
  }

  // A view into the middle of a buffer starts at its own offset.
  JSValueRef whole = eval("globalThis.bytes = new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11])");
  // Needs the global bytes set by the previous script. Two 16-bit elements from byte offset 4
  // cover bytes 4 to 7.
  const BufferSource view = readBufferSource(ctx, eval("new Uint16Array(bytes.buffer, 4, 2)"));
  // Stops the test on a wrong length, because data[0] is read through the pointer below.
  ASSERT_EQ(view.byteLength, 4u);
  EXPECT_EQ(view.elementSize, 2u);
  EXPECT_EQ(view.data - readBufferSource(ctx, whole).data, 4);
  EXPECT_EQ(view.data[0], 4);
}

// Feeds in one descriptor with gaps at several levels and checks what fills them. In the buffer
// and target lists a null keeps its position as an unused slot, in the attribute list it becomes a
// default attribute, and an empty object is a real entry made of defaults.
TEST_F(ScriptValues, RenderPipelineDescriptorDefaultsAndHoles) {
  // The C descriptor only points at its arrays and strings, so storage and parsed both stay in
  // scope until the last check.
  PipelineDescriptorStorage storage;
  RenderPipelineDescriptor parsed;
  readRenderPipelineDescriptor(ctx, eval(R"({
      layout: 'auto',
      vertex: {entryPoint: 'vs', constants: {7: 1.5, scale: 'x'},
               buffers: [null, {arrayStride: 16, attributes: [{format: 'float32x2', offset: 4, shaderLocation: 1}, null]}]},
      depthStencil: {stencilFront: {compare: 'less', passOp: 'replace'}},
      fragment: {targets: [{}, null, {format: 'rgba8unorm', writeMask: 3, blend: {color: {srcFactor: 'src-alpha'}}}]}
  })"),
                               storage, parsed);
  const WGPURenderPipelineDescriptor& d = parsed.descriptor;
  EXPECT_EQ(d.layout, nullptr) << "'auto' leaves the layout to Dawn";
  EXPECT_EQ(d.vertex.module, nullptr);
  EXPECT_EQ(text(d.vertex.entryPoint), "vs");
  ASSERT_EQ(d.vertex.constantCount, 2u);
  // JavaScript lists integer-like keys first, so 7 comes before scale whatever their order in the
  // source.
  EXPECT_EQ(text(d.vertex.constants[0].key), "7");
  EXPECT_EQ(d.vertex.constants[0].value, 1.5);
  EXPECT_EQ(text(d.vertex.constants[1].key), "scale");
  // The text 'x' converts to NaN, and the constant is kept with that value instead of being
  // dropped or set to 0.
  EXPECT_TRUE(std::isnan(d.vertex.constants[1].value));

  // The index in this list is the vertex buffer slot. Leaving the null out would move the second
  // buffer from slot 1 to slot 0.
  ASSERT_EQ(d.vertex.bufferCount, 2u);
  EXPECT_EQ(d.vertex.buffers[0].stepMode, WGPUVertexStepMode_Undefined) << "a null slot is unused";
  EXPECT_EQ(d.vertex.buffers[0].attributeCount, 0u);
  EXPECT_EQ(d.vertex.buffers[1].arrayStride, 16u);
  EXPECT_EQ(d.vertex.buffers[1].stepMode, WGPUVertexStepMode_Vertex);
  ASSERT_EQ(d.vertex.buffers[1].attributeCount, 2u);
  EXPECT_EQ(d.vertex.buffers[1].attributes[0].format, WGPUVertexFormat_Float32x2);
  EXPECT_EQ(d.vertex.buffers[1].attributes[0].offset, 4u);
  EXPECT_EQ(d.vertex.buffers[1].attributes[0].shaderLocation, 1u);
  EXPECT_EQ(d.vertex.buffers[1].attributes[1].format, WGPUVertexFormat_Float32) << "a null attribute is all defaults";

  EXPECT_EQ(d.primitive.topology, WGPUPrimitiveTopology_TriangleList);
  EXPECT_EQ(d.primitive.stripIndexFormat, WGPUIndexFormat_Undefined);
  EXPECT_EQ(d.primitive.frontFace, WGPUFrontFace_CCW);
  EXPECT_EQ(d.primitive.cullMode, WGPUCullMode_None);

  // The presence of the object is enough to switch the state on; the format was not given and is
  // filled in.
  ASSERT_NE(d.depthStencil, nullptr);
  EXPECT_EQ(d.depthStencil->format, WGPUTextureFormat_Depth24PlusStencil8);
  // Staying undefined keeps "not given" apart from an explicit false.
  EXPECT_EQ(d.depthStencil->depthWriteEnabled, WGPUOptionalBool_Undefined);
  EXPECT_EQ(d.depthStencil->depthCompare, WGPUCompareFunction_Undefined);
  EXPECT_EQ(d.depthStencil->stencilFront.compare, WGPUCompareFunction_Less);
  EXPECT_EQ(d.depthStencil->stencilFront.passOp, WGPUStencilOperation_Replace);
  EXPECT_EQ(d.depthStencil->stencilFront.failOp, WGPUStencilOperation_Keep);
  EXPECT_EQ(d.depthStencil->stencilBack.compare, WGPUCompareFunction_Always);
  EXPECT_EQ(d.depthStencil->stencilReadMask, 0xFFFFFFFFu);

  EXPECT_EQ(d.multisample.count, 1u);
  EXPECT_EQ(d.multisample.mask, 0xFFFFFFFFu);

  ASSERT_NE(d.fragment, nullptr);
  EXPECT_EQ(d.fragment->entryPoint.data, nullptr) << "no entry point: Dawn picks the only one";
  // The position is the shader's output location, so the hole must stay for the third target to
  // remain at location 2.
  ASSERT_EQ(d.fragment->targetCount, 3u);
  EXPECT_EQ(d.fragment->targets[0].format, WGPUTextureFormat_BGRA8Unorm);
  EXPECT_EQ(d.fragment->targets[0].writeMask, WGPUColorWriteMask_All);
  EXPECT_EQ(d.fragment->targets[0].blend, nullptr);
  EXPECT_EQ(d.fragment->targets[1].format, WGPUTextureFormat_Undefined) << "a null target is a hole";
  EXPECT_EQ(d.fragment->targets[2].format, WGPUTextureFormat_RGBA8Unorm);
  // The mask 3 is red (1) plus green (2).
  EXPECT_EQ(d.fragment->targets[2].writeMask, 3u);
  ASSERT_NE(d.fragment->targets[2].blend, nullptr);
  EXPECT_EQ(d.fragment->targets[2].blend->color.srcFactor, WGPUBlendFactor_SrcAlpha);
  // One given factor switches blending on, and the rest falls back to one, zero and add, which for
  // alpha means that the source replaces the destination.
  EXPECT_EQ(d.fragment->targets[2].blend->color.dstFactor, WGPUBlendFactor_Zero);
  EXPECT_EQ(d.fragment->targets[2].blend->color.operation, WGPUBlendOperation_Add);
  EXPECT_EQ(d.fragment->targets[2].blend->alpha.srcFactor, WGPUBlendFactor_One);
}

// States that are left out must end as null pointers or zero counts, not as structs full of
// defaults, because Dawn takes a non-null pointer as a state in use.
TEST_F(ScriptValues, RenderPipelineWithoutOptionalStates) {
  PipelineDescriptorStorage storage;
  RenderPipelineDescriptor parsed;
  readRenderPipelineDescriptor(ctx, eval("{vertex: {}, primitive: {topology: 'line-strip', cullMode: 'sideways'}}"),
                               storage, parsed);
  EXPECT_EQ(parsed.descriptor.depthStencil, nullptr);
  EXPECT_EQ(parsed.descriptor.fragment, nullptr);
  EXPECT_EQ(parsed.descriptor.vertex.bufferCount, 0u);
  EXPECT_EQ(parsed.descriptor.primitive.topology, WGPUPrimitiveTopology_LineStrip);
  EXPECT_EQ(parsed.descriptor.primitive.cullMode, WGPUCullMode_None) << "an unknown cull mode takes the default";
}

}  // namespace
}  // namespace tarvo::webgpu
