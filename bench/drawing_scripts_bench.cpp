// The drawing scripts (the files the fidelity tests run against CanvasKit) drawn on ours, the
// rendering module's wasm build in a realm, against Skia's CanvasKit on its CPU backend in node,
// in the same run: per file of scripts, the time of one pass (each script drawn into a fresh
// surface over script memory and its pixels read back). The manual time is ours; the counter
// "reference_ns" is CanvasKit's pass and "ratio" ours / it. Passes are timed inside the realm
// with the script clock, over several passes after a warm-up.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "drawing_script_support.h"
#include "bench_exit.h"

namespace tarvo::render::testing {
namespace {

constexpr int kPasses = 5;

struct Group {
  const char* file;
  const char* object;
  bool needsFont;  // the text scripts read env.font, which CanvasKit's runner sets itself
};
constexpr Group kGroups[] = {
    {"drawing_scripts", "drawingScripts", false},
    {"drawing_effect_scripts", "drawingEffectScripts", false},
    {"drawing_more_effect_scripts", "drawingMoreEffectScripts", false},
    {"drawing_resource_scripts", "drawingResourceScripts", false},
    {"drawing_path_scripts", "drawingPathScripts", false},
    {"drawing_text_scripts", "drawingTextScripts", true},
};

std::string scriptsPath(const Group& g) { return std::string(TARVO_TEST_SOURCE_DIR) + "/" + g.file + ".js"; }

// The realm fixture, driven by hand rather than by the test runner.
class Bench final : public DrawingScriptTest {
 public:
  void TestBody() override {}
  void open() { SetUp(); }
  void close() { TearDown(); }
  // Milliseconds of `passes` passes over one file's scripts, after one pass of warm-up.
  double passMilliseconds(const Group& g, int passes) {
    auto realm = start("render", 1,
                       drawingHelpers() + (g.needsFont ? fontHelper() : "") + fileText(scriptsPath(g)) +
                           ";function benchPass(scripts) { for (var name in scripts) {"
                           "  var e = scripts[name], w = e[0], h = e[1], sc = surface(w, h);"
                           "  e[3](K, sc[1], env); var out = m._malloc(w * h * 4);"
                           "  sc[1]._readPixels(info(w, h), out, w * 4, 0, 0); sc[0].delete(); } }");
    const std::string answer =
        evaluate(realm, std::string("benchPass(") + g.object + "); var t0 = Date.now();" + "for (var i = 0; i < " +
                            std::to_string(passes) + "; i++) benchPass(" + g.object + "); Date.now() - t0");
    return std::stod(answer);
  }
};

nlohmann::json& referenceTimes() {
  static nlohmann::json times = [] {
    std::string command = std::string("TARVO_THIRD_PARTY='") + TARVO_THIRD_PARTY + "' node '" + TARVO_BENCH_DIR +
                          "/drawing_scripts_canvaskit_bench.js' " + std::to_string(kPasses);
    for (const Group& g : kGroups) command += " '" + scriptsPath(g) + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
      pclose(pipe);
    }
    return nlohmann::json::parse(out, nullptr, false);
  }();
  return times;
}

Bench& bench() {
  static Bench* b = [] {
    auto* made = new Bench();
    made->open();
    return made;
  }();
  return *b;
}

void drawScripts(benchmark::State& state, const Group& g) {
  for (auto _ : state) {
    const double ms = bench().passMilliseconds(g, kPasses);
    state.SetIterationTime(ms / 1e3 / kPasses);
    const nlohmann::json& ref = referenceTimes();
    if (ref.is_object() && ref.contains(g.file)) {
      const double refNs = ref[g.file].get<double>();
      state.counters["reference_ns"] = refNs;
      state.counters["ratio"] = ms * 1e6 / kPasses / refNs;
    } else {
      state.SkipWithError("CanvasKit did not run");
    }
  }
}

}  // namespace
}  // namespace tarvo::render::testing

int main(int argc, char** argv) {
  using namespace tarvo::render::testing;
  benchmark::Initialize(&argc, argv);
  for (const Group& g : kGroups)
    benchmark::RegisterBenchmark((std::string("DrawingScripts/") + g.file).c_str(),
                                 [&g](benchmark::State& state) { drawScripts(state, g); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  const int status = tarvo::bench::runBenchmarksOrFail();
  bench().close();
  benchmark::Shutdown();
  return status;
}
