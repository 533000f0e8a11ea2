// The paragraph engine against its references in the same run: layout and paint of 20
// home-screen labels and of one 5,000-word article on DejaVu Sans. One reference is Skia's
// paragraph module in CanvasKit run by node (text_bench_reference.js): its nanoseconds per
// operation appear as the counter "reference_ns" and the ratio ours / it as "ratio". The other
// is native Skia through @napi-rs/canvas (text_bench_skia.js, its canvas 2D API: measureText,
// greedy wrapping a word at a time, fillText per line): "skia_ns" and "ratio_skia". Paint is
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

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "bench_exit.h"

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
    const char* names[] = {"Messages", "Calendar", "Photos", "Camera", "Weather", "Clock", "Maps", "Notes",
                           "Reminders", "Settings", "App Store", "Music", "Wallet", "Health", "Files", "Mail",
                           "9:41", "Wed 18", "No new notifications", "Swipe up to open"};
    std::vector<Label> out;
    for (size_t i = 0; i < std::size(names); ++i) out.push_back({names[i], i < 16 ? 12.0f : 17.0f, 180});
    return out;
  }();
  return list;
}

const std::string& article() {
  static const std::string text = [] {
    const char* words[] = {"the", "paragraph", "engine", "lays", "out", "text", "in", "lines", "of", "words,",
                           "breaking", "where", "the", "next", "word", "would", "not", "fit.", "Each", "line"};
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

ReferenceFigures runReference(const std::string& script, const std::string& firstArgs) {
  ReferenceFigures out;
  nlohmann::json request;
  request["surface"] = {kSurfaceWidth, kSurfaceHeight};
  for (const auto& l : labels()) request["labels"].push_back({{"text", l.text}, {"size", l.size}, {"width", l.width}});
  request["article"] = article();
  const auto file = std::filesystem::temp_directory_path() / ("tarvo-text-bench-" + std::to_string(getpid()) + ".json");
  std::ofstream(file) << request.dump();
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

const ReferenceFigures& skia() {
  static const ReferenceFigures figures = runReference(TARVO_TEXT_BENCH_SKIA, "");
  return figures;
}

// The reference's figures, measured once per run.
const ReferenceFigures& reference() {
  static const ReferenceFigures figures =
      runReference(TARVO_TEXT_BENCH_REFERENCE, std::string("'") + TARVO_CANVASKIT_BIN + "'");
  return figures;
}

// A figure without its reference is no figure: the run fails with the reason.
void report(benchmark::State& state, const char* key) {
  std::string failures;
  auto counters = [&](const ReferenceFigures& reference, const char* ns, const char* ratio) {
    auto it = reference.figures.find(key);
    if (it == reference.figures.end()) {
      failures += std::string(failures.empty() ? "" : "; ") + ns + ": " +
                  (reference.failure.empty() ? std::string("the reference gave no figure for ") + key : reference.failure);
      return;
    }
    state.counters[ns] = it->second;
    state.counters[ratio] = benchmark::Counter(it->second / 1e9, benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
  };
  counters(reference(), "reference_ns", "ratio");
  counters(skia(), "skia_ns", "ratio_skia");
  if (!failures.empty()) state.SkipWithError(failures.c_str());
}

void BM_LabelsLayout(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& l : labels()) benchmark::DoNotOptimize(make(l.text, l.size, l.width));
  }
  report(state, "labelsLayout");
}

void BM_ArticleLayout(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(make(article(), 15, kSurfaceWidth));
  report(state, "articleLayout");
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
  for (auto _ : state) {
    std::fill(pixels().begin(), pixels().end(), uint8_t(255));
    for (size_t i = 0; i < paragraphs.size(); ++i) paintParagraph(*paragraphs[i], target, 10, 10 + 40.0f * i, glyphs);
  }
  report(state, "labelsPaint");
}

void BM_ArticlePaint(benchmark::State& state) {
  auto paragraph = make(article(), 15, kSurfaceWidth);
  GlyphCache glyphs;
  PixelTarget target{pixels().data(), kSurfaceWidth, kSurfaceHeight, size_t(kSurfaceWidth) * 4};
  for (auto _ : state) {
    std::fill(pixels().begin(), pixels().end(), uint8_t(255));
    paintParagraph(*paragraph, target, 0, 0, glyphs);
  }
  report(state, "articlePaint");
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
  for (auto _ : state) {
    t.canvas.clear(gfx::Color(0xffffffff));
    for (size_t i = 0; i < paragraphs.size(); ++i) drawParagraph(*paragraphs[i], t.canvas, 10, 10 + 40.0f * i, handles);
    if (!t.canvas.flush()) state.SkipWithError("flush failed");
  }
  report(state, "labelsPaint");
}

void BM_ArticlePaintCanvas(benchmark::State& state) {
  auto paragraph = make(article(), 15, kSurfaceWidth);
  CanvasTarget t;
  const auto handles = t.handles();
  for (auto _ : state) {
    t.canvas.clear(gfx::Color(0xffffffff));
    drawParagraph(*paragraph, t.canvas, 0, 0, handles);
    if (!t.canvas.flush()) state.SkipWithError("flush failed");
  }
  report(state, "articlePaint");
}

BENCHMARK(BM_LabelsLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArticleLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelsPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArticlePaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelsPaintCanvas)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArticlePaintCanvas)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvo::render::text

TARVO_BENCHMARK_MAIN()
