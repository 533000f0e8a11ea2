// The compile driver: golden WGSL and metadata, the result record and its
// getters, every stop with its error text and range, and validation reports.
#include "compile_fixture.h"
#include "fixture_files.h"
#include "lower_fixture.h"
#include "msl_emit_wgsl.h"
#include "msl_metadata.h"
#include "msl_text_buffer.h"

#include <gtest/gtest.h>

namespace {

// Feeds Metal source texts to the driver and checks the WGSL, metadata and diagnostics that come
// back. Tests that use compile_msl or compile_kernel get a Compiled, a copy whose record is
// already freed; the ResultRecord tests look at the C record itself and its layout. The golden and
// stop suites are driven by tables, and a later test reuses a stop row by index. The JSON and
// size-limit tests go below the driver, to the text buffer and the WGSL emitter.
class GoldenWgsl : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenWgsl, MatchesTheGoldenText) {
  std::string name = GetParam();
  Compiled compiled = compile_msl(read_fixture(name + ".metal"));
  ASSERT_TRUE(compiled.ok) << compiled.error;
  EXPECT_EQ(compiled.wgsl, read_fixture(name + ".wgsl"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenWgsl, ::testing::ValuesIn(kGoldenWgslFixtures));

class GoldenMetadata : public ::testing::TestWithParam<const char*> {};

// The JSON is compared as text and not parsed, so key order and spacing count.
TEST_P(GoldenMetadata, MatchesTheGoldenText) {
  std::string name = GetParam();
  Compiled compiled = compile_msl(read_fixture(name + ".metal"));
  ASSERT_TRUE(compiled.ok) << compiled.error;
  EXPECT_EQ(compiled.metadata, read_fixture(name + ".json"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenMetadata, ::testing::ValuesIn(kGoldenMetadataFixtures));

struct StopCase {
  const char* name;
  std::string source;
  // Selects compile_kernel with x, y and z; when false the source goes through compile_msl and the
  // three sizes are ignored.
  bool compute;
  int32_t x, y, z;
  // Null when the exact text is not pinned; the error must then still be non-empty and equal to
  // the diagnostic's message.
  const char* error;
  int32_t line;
  int32_t column;
};

// A source with only a fragment entry. The two size rows use it as well and expect the size error,
// which shows that dimensions are checked before a kernel is required. It must stay defined above
// kStops, whose rows copy it during initialization.
const std::string kNoKernel = "fragment float4 f(float4 p [[position]]) { return p; }\n";

// LongValidationReportIsCutOnACharacterBoundary takes row 5, Validation, by index, so new rows
// belong after it.
const StopCase kStops[] = {
    {"ComputeSizeZero", kNoKernel, true, 0, 1, 1, "compute workgroup dimensions must be positive integers", 1, 1},
    {"ComputeSizeNegative", kNoKernel, true, 1, 1, -2, "compute workgroup dimensions must be positive integers", 1, 1},
    {"Preprocessor", "#undef X\n", false, 0, 0, 0, nullptr, 1, 1},
    {"ComputeWithoutKernel", kNoKernel, true, 8, 1, 1, "compute compilation requires a kernel entry point", 1, 1},
    {"LoweringError", "kernel void k(device half* h [[buffer(0)]]) { }\n", false, 0, 0, 0,
     "half-precision buffer layout is unsupported until its 16-bit byte layout is preserved", 1, 1},
    // WGSL the validator rejects is the translator's fault, told at the Metal line it was written for.
    {"Validation", "kernel void k(device float* o [[buffer(0)]]) { o[0] = validator_rejects_this(1.0); }\n", false, 0,
     0, 0, nullptr, 1, 1},
};

class CompileStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(CompileStops, GiveTheirErrorTextAndRange) {
  const StopCase& c = GetParam();
  Compiled compiled = c.compute ? compile_kernel(c.source, c.x, c.y, c.z) : compile_msl(c.source);
  EXPECT_FALSE(compiled.ok);
  EXPECT_TRUE(compiled.wgsl.empty());
  EXPECT_TRUE(compiled.metadata.empty());
  ASSERT_EQ(compiled.diagnostics.size(), 1u);
  if (c.error) {
    EXPECT_EQ(compiled.error, c.error);
  }
  EXPECT_FALSE(compiled.error.empty());
  const CompiledDiagnostic& d = compiled.diagnostics[0];
  EXPECT_EQ(d.message, compiled.error);
  EXPECT_EQ(d.severity, 1);
  EXPECT_EQ(d.line, c.line);
  EXPECT_EQ(d.column, c.column);
  EXPECT_EQ(d.end_line, c.line);
  EXPECT_EQ(d.end_column, c.column + 1);
}

// Names each case after its row instead of its index; GoogleTest needs these names unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, CompileStops, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Calls the entry point directly, since a std::string never yields a null c_str().
TEST(CompileDriver, NullSourceIsReported) {
  Compiled compiled = read_result(msl_compile_wasm(nullptr, 0));
  EXPECT_FALSE(compiled.ok);
  EXPECT_EQ(compiled.error, "NULL source");
  ASSERT_EQ(compiled.diagnostics.size(), 1u);
  EXPECT_EQ(compiled.diagnostics[0].line, 1);
  EXPECT_EQ(compiled.diagnostics[0].end_column, 2);
}

// All 40 lines are malformed, so the parser must recover after an error to reach the next one, and
// the list stops at 32, the value of kMslMaxDiagnostics.
TEST(CompileDriver, ParseErrorsGiveOneDiagnosticEachAtMostThirtyTwo) {
  std::string source;
  for (int i = 0; i < 40; ++i) source += "int x" + std::to_string(i) + " = ;\n";
  Compiled compiled = compile_msl(source);
  EXPECT_FALSE(compiled.ok);
  EXPECT_EQ(compiled.diagnostics.size(), 32u);
  EXPECT_EQ(compiled.error.rfind("Parse error: ", 0), 0u) << compiled.error;
  EXPECT_NE(compiled.error.find("(line 1)"), std::string::npos) << compiled.error;
  EXPECT_EQ(compiled.diagnostics[1].line, 2);
}

// The prefix before the report is 44 bytes, and 44 + 210 = 254. The error field has 256 bytes with
// its terminator, so 255 for text: one byte of the two-byte character would fit, and keeping it
// would leave broken UTF-8.
TEST(CompileDriver, LongValidationReportIsCutOnACharacterBoundary) {
  Compiled compiled = compile_msl(kStops[5].source);
  ASSERT_FALSE(compiled.ok);
  // 254 bytes and then a two-byte character that would end at byte 256: it is left out whole.
  EXPECT_EQ(compiled.error, "internal: the WGSL for line 1 was rejected: " + std::string(210, 'x'));
  EXPECT_EQ(compiled.diagnostics[0].message, compiled.error);
}

// The attribute asks for 32 threads and the caller for 8 x 4 x 2 = 64. The caller's size must win
// in the shader and in the metadata alike, or a dispatch worked out from the metadata would not
// match the shader.
TEST(CompileDriver, ComputeSizeOverridesTheSourceSize) {
  std::string source =
      "[[max_total_threads_per_threadgroup(32)]] kernel void k(device float* o [[buffer(0)]], "
      "uint gid [[thread_position_in_grid]]) { o[gid] = 1.0; }\n";
  Compiled compiled = compile_kernel(source, 8, 4, 2);
  ASSERT_TRUE(compiled.ok) << compiled.error;
  EXPECT_NE(compiled.wgsl.find("@compute @workgroup_size(8, 4, 2)"), std::string::npos);
  EXPECT_NE(compiled.metadata.find("\"compute\":{\"workgroupSize\":[8,4,2]"), std::string::npos);
}

// The sample call becomes a call of tarvoLayerSample, which the returned WGSL uses but does not
// define. Whoever loads the shader has to supply that function, and takesLayer marks the shaders
// concerned.
TEST(CompileDriver, LayerFormalValidatesWithoutStubInResult) {
  std::string source =
      "half4 effect(float2 p, SwiftUI::Layer layer) { return layer.sample(p); }\n"
      "fragment float4 f(float4 p [[position]]) { return float4(p); }\n";
  Compiled compiled = compile_msl(source);
  ASSERT_TRUE(compiled.ok) << compiled.error;
  EXPECT_NE(compiled.wgsl.find("tarvoLayerSample("), std::string::npos);
  EXPECT_EQ(compiled.wgsl.find("fn tarvoLayerSample"), std::string::npos);
  EXPECT_NE(compiled.metadata.find("\"takesLayer\":true"), std::string::npos);
}

TEST(ResultRecord, GettersAnswerZeroOrEmptyForNoRecordAndOutOfRange) {
  EXPECT_EQ(msl_result_ok(nullptr), 0);
  EXPECT_STREQ(msl_result_wgsl(nullptr), "");
  EXPECT_EQ(msl_result_wgsl_len(nullptr), 0);
  EXPECT_STREQ(msl_result_mir(nullptr), "");
  EXPECT_STREQ(msl_result_error(nullptr), "");
  EXPECT_EQ(msl_result_diagnostic_count(nullptr), 0);
  msl_result_free(nullptr);
  // A null source gives a record with exactly one diagnostic, so indexes -1 and 1 lie just outside
  // the list.
  MslCompileResult* result = msl_compile_wasm(nullptr, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(msl_result_diagnostic_line(result, -1), 0);
  EXPECT_EQ(msl_result_diagnostic_line(result, 1), 0);
  EXPECT_STREQ(msl_result_diagnostic_message(result, 1), "");
  // Compares addresses, not text: the getter points into the record, so a message must be copied
  // before msl_result_free.
  EXPECT_EQ(msl_result_diagnostic_message(result, 0), result->diagnostics[0].text);
  msl_result_free(result);
}

TEST(ResultRecord, FieldsKeepTheirOrderAndSizes) {
  // The module's record puts 32-bit addresses at these offsets; natively the
  // addresses are wider, so the order and the 32-bit fields are checked here
  // and the exact offsets by the module build.
  EXPECT_LT(offsetof(MslCompileResult, wgsl), offsetof(MslCompileResult, wgsl_len));
  EXPECT_LT(offsetof(MslCompileResult, wgsl_len), offsetof(MslCompileResult, metadata));
  EXPECT_LT(offsetof(MslCompileResult, metadata_len), offsetof(MslCompileResult, ok));
  EXPECT_EQ(offsetof(MslCompileResult, error), offsetof(MslCompileResult, ok) + 4);
  EXPECT_EQ(offsetof(MslCompileResult, diagnostic_count), offsetof(MslCompileResult, error) + 256);
  EXPECT_EQ(sizeof(MslCompileResult::error), 256u);
  EXPECT_EQ(offsetof(MslDiagnostic, end_column), 16u);
  EXPECT_EQ(sizeof(MslDiagnostic::text), 256u);
  EXPECT_EQ(kMslMaxDiagnostics, 32);
}

TEST(MetadataJson, StringsEscapeControlsAndKeepUtf8Whole) {
  MslTextBuffer buffer{};
  ASSERT_TRUE(msl_buffer_init(&buffer, 64));
  msl_json_string(&buffer,
                  "a\"b\\c\nd\te\x0c"
                  "f\xC3\xA9g\xC3");
  EXPECT_STREQ(buffer.text, "\"a\\\"b\\\\c\\nd\\te\\u000cf\xC3\xA9g\\ufffd\"");
  msl_buffer_free(&buffer);
}

}  // namespace

namespace {

TEST(TextureDimensions, CubeArraysAndTextureBuffersKeepTheirOwnViewDimension) {
  Compiled compiled = compile_msl(
      "fragment float4 f(float4 p [[position]], texturecube_array<float> cubes [[texture(0)]],"
      " texture_buffer<float> table [[texture(1)]]) { return p; }\n");
  ASSERT_TRUE(compiled.ok) << compiled.error;
  EXPECT_NE(compiled.metadata.find("{\"name\":\"cubes\",\"binding\":0,\"dimension\":\"cube-array\""), std::string::npos)
      << compiled.metadata;
  EXPECT_NE(compiled.metadata.find("{\"name\":\"table\",\"binding\":1,\"dimension\":\"1d\""), std::string::npos)
      << compiled.metadata;
  EXPECT_NE(compiled.wgsl.find("var table: texture_1d<f32>;"), std::string::npos);
}

}  // namespace

namespace {

// The WGSL of a compile is bounded: emission stops at the limit and says so, whatever the
// program, so that no input can make it print without end.
TEST(WgslSizeBound, EmissionStopsAtItsLimit) {
  std::string body;
  for (int i = 0; i < 40; ++i)
    body += "  o[" + std::to_string(i) + "] = o[" + std::to_string(i + 1) + "] * 2.0 + 1.0;\n";
  LoweredSource lowered("kernel void k(device float* o [[buffer(0)]]) {\n" + body + "}\n");
  ASSERT_TRUE(lowered.ok()) << lowered.errors()[0];

  MslTextBufferOwner whole;
  ASSERT_TRUE(msl_emit_wgsl_module(&lowered.program(), whole.get()));
  EXPECT_FALSE(whole.get()->over_limit);
  ASSERT_GT(whole.get()->length, 1000);

  MslTextBufferOwner bounded;
  // Reaching the limit is not a failure return: the call still gives true, and over_limit is what
  // tells that the text is incomplete.
  ASSERT_TRUE(msl_emit_wgsl_module(&lowered.program(), bounded.get(), nullptr, 1000));
  EXPECT_TRUE(bounded.get()->over_limit);
  EXPECT_LE(bounded.get()->length, 1000);
  // What was written is the start of the whole text.
  EXPECT_EQ(std::string(whole.get()->text).substr(0, static_cast<size_t>(bounded.get()->length)), bounded.get()->text);

  // The limit grows linearly with the source length on top of a fixed base, so even a tiny source
  // gets the base allowance.
  EXPECT_EQ(msl_wgsl_size_limit(1000), kMslWgslBaseBytes + 1000 * kMslWgslBytesPerSourceByte);
}

}  // namespace
