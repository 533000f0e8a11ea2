// The paragraph engine against its references in the same run: layout and paint of 20
// home-screen labels and of one 5,000-word article on DejaVu Sans. One reference is Skia's
// paragraph module in CanvasKit run by node (text_bench_reference.js): its nanoseconds per
// operation appear as the counter "reference_ns" and the ratio ours / it as "ratio". The other
// is native Skia through @napi-rs/canvas (text_bench_skia.js, its canvas 2D API: measureText,
// greedy wrapping a word at a time, fillText per line): "skia_ns" and "ratio_skia".
//
// Against native Skia both sides are measured alike, as render_kinds_bench measures them:
// interleaved rounds of a few operations, ours then Skia's (its node process serving between
// our rounds), ours and its main thread on the same processor, every operation timed on its
// own, each side's figure the median of its operations. A row's time is our median. CanvasKit,
// far slower, stays the median of batches from one run of its own. Paint is
// measured twice: the pixel painter straight into pixels, and through the drawing layer
// (glyph runs in a command buffer rasterised by the native executor, one thread).
#include "text/paragraph.h"
#include "text/paragraph_cache.h"
#include "text/paragraph_canvas.h"
#include "text/paragraph_paint.h"

#include "gfx/command_encoder.h"
#include "raster/raster_device.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "bench_exit.h"
#include "interleaved_rounds.h"
#include "one_processor.h"
#include "reference_rounds.h"

namespace tarvo::render::text {
namespace {

constexpr char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kSurfaceWidth = 390, kSurfaceHeight = 844;

struct Label {
  std::string text;
  float size, width;
};

const std::vector<Label>& labels() {
  static const std::vector<Label> list = [] {
    const char* names[] = {"Messages",
                           "Calendar",
                           "Photos",
                           "Camera",
                           "Weather",
                           "Clock",
                           "Maps",
                           "Notes",
                           "Reminders",
                           "Settings",
                           "App Store",
                           "Music",
                           "Wallet",
                           "Health",
                           "Files",
                           "Mail",
                           "9:41",
                           "Wed 18",
                           "No new notifications",
                           "Swipe up to open"};
    std::vector<Label> out;
    for (size_t i = 0; i < std::size(names); ++i) out.push_back({names[i], i < 16 ? 12.0f : 17.0f, 180});
    return out;
  }();
  return list;
}

const std::string& article() {
  static const std::string text = [] {
    const char* words[] = {"the",      "paragraph", "engine", "lays", "out",  "text",  "in",  "lines", "of",   "words,",
                           "breaking", "where",     "the",    "next", "word", "would", "not", "fit.",  "Each", "line"};
    std::string out;
    for (int i = 0; i < 5000; ++i) {
      out += words[(i * 7 + i / 13) % std::size(words)];
      out += (i % 97 == 96) ? "\n" : " ";
    }
    return out;
  }();
  return text;
}

std::shared_ptr<FontCollection> fonts() {
  static std::shared_ptr<FontCollection> collection = [] {
    auto c = std::make_shared<FontCollection>();
    c->setUseSystemFonts(false);
    // Every layout shapes its text, as the reference's builders (each over its own collection) do.
    c->paragraphCache().turnOn(false);
    std::ifstream in(kFont, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    c->registerTypeface(std::move(bytes), "DejaVu Sans");
    return c;
  }();
  return collection;
}

std::unique_ptr<Paragraph> make(const std::string& text, float size, float width) {
  ParagraphStyle style;
  style.textStyle.fontFamilies = {"DejaVu Sans"};
  style.textStyle.fontSize = size;
  ParagraphBuilder builder(style, fonts());
  builder.addText(text);
  auto p = builder.build();
  p->layout(width);
  return p;
}

// A reference's figures (nanoseconds per operation) from its script run once with the
// request, or why it gave none.
struct ReferenceFigures {
  std::map<std::string, double> figures;
  std::string failure;
};

// The labels, the article and the surface for a reference, in a file of their own.
std::filesystem::path writeRequest() {
  nlohmann::json request;
  request["surface"] = {kSurfaceWidth, kSurfaceHeight};
  for (const auto& l : labels()) request["labels"].push_back({{"text", l.text}, {"size", l.size}, {"width", l.width}});
  request["article"] = article();
  const auto file = std::filesystem::temp_directory_path() / ("tarvo-text-bench-" + std::to_string(getpid()) + ".json");
  std::ofstream(file) << request.dump();
  return file;
}

ReferenceFigures runReference(const std::string& script, const std::string& firstArgs) {
  ReferenceFigures out;
  const auto file = writeRequest();
  const std::string command = std::string("TARVO_THIRD_PARTY='") + TARVO_THIRD_PARTY + "' node '" + script + "' " +
                              firstArgs + " '" + kFont + "' '" + file.string() + "'";
  std::string text;
  int status = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    status = pclose(pipe);
  }
  std::filesystem::remove(file);
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (status != 0 || !json.is_object()) {
    const int exitStatus = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    out.failure = "the reference did not run (exit status " + std::to_string(exitStatus) + "): " + command;
    return out;
  }
  for (const auto& [key, value] : json.items())
    if (value.is_number()) out.figures[key] = value.get<double>();
  return out;
}

// The reference's figures, measured once per run.
const ReferenceFigures& reference() {
  static const ReferenceFigures figures =
      runReference(TARVO_TEXT_BENCH_REFERENCE, std::string("'") + TARVO_CANVASKIT_BIN + "'");
  return figures;
}

struct Rounds {
  int rounds, perRound;  // enough operations for a stable median, a run still short
};

// Ours and native Skia's `key` in interleaved rounds on one processor; the row's time is our
// median, its counters both medians in nanoseconds and the ratios to each reference. `ours`
// runs one operation.
template <typename Operation>
void measure(benchmark::State& state, const char* key, Rounds rounds, Operation&& ours) {
  // A reference that dies mid-run makes its round fail, not the bench.
  std::signal(SIGPIPE, SIG_IGN);
  const auto file = writeRequest();
  // The script reads its request before it says it is ready.
  bench::ReferenceRounds skia({TARVO_TEXT_BENCH_SKIA, kFont, file.string(), "serve"}, TARVO_THIRD_PARTY);
  std::filesystem::remove(file);
  if (!skia.ready()) {
    state.SkipWithError("native Skia did not start: node " TARVO_TEXT_BENCH_SKIA);
    return;
  }
  const bench::OneProcessor processor;
  if (!processor.pinned() || !skia.pinDrawingThread(processor.processors()))
    std::fprintf(stderr, "[bench] %s: the two sides could not share a processor\n", key);
  const std::string request = std::string(key) + " " + std::to_string(rounds.perRound);
  std::optional<std::vector<std::vector<double>>> ms;  // ours, native Skia's
  for (auto _ : state) {
    ms = bench::interleavedRounds({bench::timedCalls(rounds.perRound, [&] { return ours(); }),
                                   bench::referenceAnswers(skia, request, rounds.perRound)},
                                  rounds.rounds);
    if (!ms) {
      state.SkipWithError((std::string("a round did not run ") + key).c_str());
      return;
    }
    state.SetIterationTime(bench::median((*ms)[0]) / 1000.0);
  }
  const double oursNs = bench::median((*ms)[0]) * 1e6, skiaNs = bench::median((*ms)[1]) * 1e6;
  state.counters["skia_ns"] = skiaNs;
  state.counters["ratio_skia"] = oursNs / skiaNs;
  // A figure without its reference is no figure: the run fails with the reason.
  const ReferenceFigures& canvasKit = reference();
  const auto it = canvasKit.figures.find(key);
  if (it == canvasKit.figures.end()) {
    const std::string why =
        "reference_ns: " +
        (canvasKit.failure.empty() ? std::string("the reference gave no figure for ") + key : canvasKit.failure);
    state.SkipWithError(why.c_str());
    return;
  }
  state.counters["reference_ns"] = it->second;
  state.counters["ratio"] = oursNs / it->second;
}

constexpr Rounds kLabelRounds{20, 50}, kArticleLayoutRounds{15, 3}, kArticlePaintRounds{20, 8};

void BM_LabelsLayout(benchmark::State& state) {
  measure(state, "labelsLayout", kLabelRounds, [] {
    for (const auto& l : labels()) benchmark::DoNotOptimize(make(l.text, l.size, l.width));
    return true;
  });
}

void BM_ArticleLayout(benchmark::State& state) {
  measure(state, "articleLayout", kArticleLayoutRounds, [] {
    benchmark::DoNotOptimize(make(article(), 15, kSurfaceWidth));
    return true;
  });
}

std::vector<uint8_t>& pixels() {
  static std::vector<uint8_t> buffer(size_t(kSurfaceWidth) * kSurfaceHeight * 4);
  return buffer;
}

void BM_LabelsPaint(benchmark::State& state) {
  std::vector<std::unique_ptr<Paragraph>> paragraphs;
  for (const auto& l : labels()) paragraphs.push_back(make(l.text, l.size, l.width));
  GlyphCache glyphs;
  PixelTarget target{pixels().data(), kSurfaceWidth, kSurfaceHeight, size_t(kSurfaceWidth) * 4};
  measure(state, "labelsPaint", kLabelRounds, [&] {
    std::fill(pixels().begin(), pixels().end(), uint8_t(255));
    for (size_t i = 0; i < paragraphs.size(); ++i) paintParagraph(*paragraphs[i], target, 10, 10 + 40.0f * i, glyphs);
    return true;
  });
}

void BM_ArticlePaint(benchmark::State& state) {
  auto paragraph = make(article(), 15, kSurfaceWidth);
  GlyphCache glyphs;
  PixelTarget target{pixels().data(), kSurfaceWidth, kSurfaceHeight, size_t(kSurfaceWidth) * 4};
  measure(state, "articlePaint", kArticlePaintRounds, [&] {
    std::fill(pixels().begin(), pixels().end(), uint8_t(255));
    paintParagraph(*paragraph, target, 0, 0, glyphs);
    return true;
  });
}

// Through the drawing layer: the paragraphs as glyph runs on a raster canvas, flushed to the
// native executor (one thread) that rasterises them from its glyph cache.
struct CanvasTarget {
  raster::RasterDevice device{1};
  uint32_t surface = device.createSurface(kSurfaceWidth, kSurfaceHeight, raster::PixelFormat::kRGBA8888);
  std::map<const Typeface*, uint32_t> known;
  struct Sink final : gfx::CommandSink {
    raster::RasterDevice* device;
    uint32_t surface;
    bool submit(const uint8_t* d, size_t n) override { return device->execute(surface, d, n, nullptr); }
    uint32_t uploadImage(const gfx::Image&) override { return 0; }
  } sink;
  gfx::RasterCanvas canvas{kSurfaceWidth, kSurfaceHeight, &sink};
  CanvasTarget() {
    sink.device = &device;
    sink.surface = surface;
  }
  TypefaceHandleFor handles() {
    return [this](const std::shared_ptr<Typeface>& t) {
      auto& h = known[t.get()];
      if (!h) h = device.addTypeface(t);
      return h;
    };
  }
};

void BM_LabelsPaintCanvas(benchmark::State& state) {
  std::vector<std::unique_ptr<Paragraph>> paragraphs;
  for (const auto& l : labels()) paragraphs.push_back(make(l.text, l.size, l.width));
  CanvasTarget t;
  const auto handles = t.handles();
  measure(state, "labelsPaint", kLabelRounds, [&] {
    t.canvas.clear(gfx::Color(0xffffffff));
    for (size_t i = 0; i < paragraphs.size(); ++i) drawParagraph(*paragraphs[i], t.canvas, 10, 10 + 40.0f * i, handles);
    return t.canvas.flush();
  });
}

void BM_ArticlePaintCanvas(benchmark::State& state) {
  auto paragraph = make(article(), 15, kSurfaceWidth);
  CanvasTarget t;
  const auto handles = t.handles();
  measure(state, "articlePaint", kArticlePaintRounds, [&] {
    t.canvas.clear(gfx::Color(0xffffffff));
    drawParagraph(*paragraph, t.canvas, 0, 0, handles);
    return t.canvas.flush();
  });
}

BENCHMARK(BM_LabelsLayout)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArticleLayout)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelsPaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArticlePaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelsPaintCanvas)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArticlePaintCanvas)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvo::render::text

TARVO_BENCHMARK_MAIN()
