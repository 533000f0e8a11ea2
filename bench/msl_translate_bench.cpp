// The Metal translator on a 900-line shader against Tint (Dawn's shader module creation) on the
// WGSL it writes: translation (preprocess, parse, lower, emit, metadata) should take no longer
// than the compile of its output. Both figures come from one run on the same text.
#include "dawn_wgsl_validator.h"
#include "msl_compile.h"
#include "msl_emit_code.h"
#include "msl_emit_wgsl.h"
#include "msl_lowering.h"
#include "msl_metadata.h"
#include "msl_parser_internal.h"
#include "msl_preprocessor.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// One helper of 20 lines: loops, vector and matrix math, builtins, a switch and narrow integers.
std::string helper(int n) {
  // The number goes into the name, a factor and the bucket's offset, so no two helpers have the
  // same body: 7 gives helper7, 7.0 and 7u.
  std::string i = std::to_string(n);
  return "float helper" + i +
         "(float3 p, float t, uint seed) {\n"
         "  float3 q = p * float3(" +
         i +
         ".0, 1.5, 0.25) + float3(t);\n"
         "  float acc = 0.0;\n"
         "  for (int k = 0; k < 4; k++) {\n"
         "    q = abs(q) / max(dot(q, q), 0.001) - float3(0.5);\n"
         "    acc += length(q) * 0.25 + fract(q.x * 3.0);\n"
         "  }\n"
         "  float2x2 r = float2x2(cos(t), -sin(t), sin(t), cos(t));\n"
         "  float2 uv = r * q.xy;\n"
         "  uchar bucket = uchar(seed + " +
         i +
         "u);\n"
         "  switch (int(bucket) % 3) {\n"
         "  case 0: acc += uv.x; break;\n"
         "  case 1: acc -= uv.y; break;\n"
         "  default: acc *= 0.5; break;\n"
         "  }\n"
         "  float s = smoothstep(0.0, 1.0, clamp(acc, 0.0, 1.0));\n"
         "  bool hit = s > 0.5 && !isnan(acc);\n"
         "  return hit ? mix(s, acc, 0.25) : length_squared(float2(s, acc));\n"
         "}\n"
         "\n";
}

// Builds the shader in the order the language needs: the struct, the helpers, then the kernel that
// calls them. The text has 914 line ends: 5 in the header, 43 * 20 in the helpers, 4 opening the
// kernel, 43 calls and 2 closing it.
std::string nine_hundred_lines() {
  std::string source =
      "#include <metal_stdlib>\nusing namespace metal;\n\n"
      "struct Params { float time; uint count; float scale; float bias; };\n\n";
  constexpr int kHelpers = 43;  // 21 lines each
  for (int n = 0; n < kHelpers; ++n) source += helper(n);
  source +=
      "kernel void shade(device float* out [[buffer(0)]], constant Params& params [[buffer(1)]],\n"
      "                  uint id [[thread_position_in_grid]]) {\n"
      "  float3 p = float3(float(id % 64u), float(id / 64u), params.time) * params.scale;\n"
      "  float total = params.bias;\n";
  // Each helper's result is added to the total that the kernel stores, so none of them is dead
  // code.
  for (int n = 0; n < kHelpers; ++n) source += "  total += helper" + std::to_string(n) + "(p, params.time, id);\n";
  source += "  out[id] = total;\n}\n";
  return source;
}

// Counts line ends, so a last line without one would not be included; the generated source ends
// with one.
int count_lines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// The compile's stages without the validation: what the translator itself costs.
std::string translate(const std::string& source) {
  // This buffer has no owner object and is released by hand at the end, after the stages that work
  // from its text. A failure in any checked stage yields an empty string, which the caller can
  // test for.
  MslTextBuffer preprocessed{};
  char message[256] = {};
  if (!msl_preprocess(source.c_str(), &preprocessed, message)) return {};
  MslSource text{preprocessed.text, preprocessed.length, "<bench>"};
  MslTokenVectorOwner tokens;
  msl_tokenize_source(&text, tokens.get(), 1);
  MslArenasOwner arenas;
  auto parser = std::make_unique<MslParser>();
  *parser = MslParser{};
  // The parser is given plain pointers to the source, tokens and arenas, so those have to outlive
  // it and the tree it returns.
  parser->source = &text;
  parser->tokens = tokens.get();
  parser->arenas = arenas.get();
  const MslNode* root = msl_parse_top_level(parser.get());
  std::string wgsl;
  // The error count means something only after the parse; with any error the tree is not lowered.
  if (parser->error_count == 0) {
    MslProgramPtr program(msl_program_create());
    MslLoweringStop stop{};
    // Success takes both a true result and a stop record that is not set.
    if (msl_lower_program(program.get(), root, arenas.get(), nullptr, &stop) && !stop.stopped) {
      MslTextBufferOwner out;
      MslLineTable lines{};
      if (msl_emit_wgsl_module(program.get(), out.get(), &lines)) {
        MslTextBufferOwner metadata;
        // The metadata is written from the emitted text, so it follows the emission. The result is
        // dropped, but its cost belongs to the measured translation.
        msl_write_metadata(program.get(), out.get()->text, metadata.get());
        // Assigning to the string copies the text before out goes out of scope.
        wgsl = out.get()->text;
      }
      // Placed outside the inner condition so that the line table is also freed when the emission
      // fails.
      msl_line_table_free(&lines);
    }
  }
  msl_buffer_free(&preprocessed);
  return wgsl;
}

void BM_TranslateNineHundredLines(benchmark::State& state) {
  // Built before the loop, so generating the text is not timed.
  const std::string source = nine_hundred_lines();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string wgsl = translate(source);
    bytes = wgsl.size();
    benchmark::DoNotOptimize(wgsl.data());
  }
  // An empty result is how translate() reports failure; without this check a quick early exit
  // would pass for a fast translation.
  if (bytes == 0) state.SkipWithError("the shader did not translate");
  state.counters["source_lines"] = count_lines(source);
  state.counters["wgsl_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TranslateNineHundredLines)->Unit(benchmark::kMillisecond);

void BM_TintCompilesTheOutput(benchmark::State& state) {
  // Translated once, outside the loop, so the timing covers only the validation calls.
  const std::string wgsl = translate(nine_hundred_lines());
  // This untimed call checks the text first: a refused module reports its error and returns before
  // the loop, so the time of a failed compile never becomes a figure.
  auto first = tarvo::metalmsl::validateWgsl(wgsl);
  if (!first.valid) {
    state.SkipWithError(("Dawn refused the WGSL: " + first.report).c_str());
    return;
  }
  for (auto _ : state) {
    auto outcome = tarvo::metalmsl::validateWgsl(wgsl);
    benchmark::DoNotOptimize(outcome.valid);
  }
  // The same counter name as in the translation bench lets a reader confirm that both figures
  // concern output of the same size.
  state.counters["wgsl_bytes"] = static_cast<double>(wgsl.size());
}
BENCHMARK(BM_TintCompilesTheOutput)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
