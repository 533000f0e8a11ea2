#pragma once

#include "command_decoder.h"
#include "coverage.h"
#include "frame_coverage_memo.h"
#include "frame_filter_memo.h"
#include "frame_shaded_memo.h"
#include "scratch_bytes.h"
#include "surface.h"
#include "worker_pool.h"

#include "text/glyph_cache.h"
#include "text/glyph_gamma.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::raster {

// What a frame's draws cover within their clips: the pixels (counted once per draw and once
// more for each layer's composite; none for draws a later fill of the whole surface hides) and
// the rows from the first to the last (none when both are equal); and, by op, what the op's
// filter, blurred mask or backdrop costs in drawn pixels' worth (0 for ops with none).
struct FrameWork {
  int64_t pixels = 0;
  int rowsBegin = 0, rowsEnd = 0;
  std::vector<int64_t> filterPixels;
};

// What the draws of buffer are worth on a surface of size area: what the executor decides its
// threads by.
FrameWork frameWorkOf(const DecodedBuffer& buffer, const gfx::IRect& area);

// Rasterises decoded command buffers into surfaces, in horizontal bands of a fixed height
// spread over a worker pool. The bands do not depend on the thread count, so neither do
// the pixels.
class FrameExecutor {
 public:
  static constexpr int kBandRows = 32;
  // The pixels of drawing worth one more thread on a frame's bands.
  static constexpr int64_t kPixelsPerThread = 1 << 19;

  explicit FrameExecutor(int threads = 1, CoverageBackend backend = CoverageBackend::kAgg);
  ~FrameExecutor();
  int threadCount() const { return pool_.threadCount(); }
  // The pixels of drawing worth one more thread on the bands (kPixelsPerThread unless set;
  // 1 spreads every frame's bands over the whole pool).
  void setPixelsPerThread(int64_t pixels) { pixelsPerThread_ = std::max<int64_t>(pixels, 1); }
  CoverageBackend backend() const { return backend_; }
  // Whether program-shaded draws' colours and filtered layers' outputs are kept for later
  // frames and taken back by a draw with the same inputs (on unless set): benches that time a
  // program or a filter itself turn it off.
  void setKeepsDrawResults(bool keep) { keepsResults_ = keep; }
  // The retained draws' coverage the executor keeps (for tests and benches).
  const detail::CoverageMemo& coverageMemo() const { return coverageMemo_; }

  // Draws the buffer into surface. Decoding happens first; a malformed buffer is
  // refused with a message and leaves the surface untouched.
  bool execute(const uint8_t* data, size_t size, const ImageLookup& images, Surface& surface, std::string* error);
  // The same where glyph runs find their typefaces through typefaces.
  bool execute(const uint8_t* data, size_t size, const ImageLookup& images, const TypefaceLookup& typefaces,
               Surface& surface, std::string* error);
  void execute(const DecodedBuffer& buffer, Surface& surface);
  const render::text::GlyphCache& glyphCache() const { return glyphs_; }
  // The glyph cache's byte limit, purging down to it at once.
  void setGlyphCacheLimit(size_t bytes) { glyphs_.setByteLimit(bytes); }

 private:
  void run(const DecodedBuffer& buffer, Surface& surface);
  static gfx::IRect glyphLimit(const Surface& surface);
  // The glyph coverage correction of the surface's text gamma, or none when it is 1.
  const render::text::GlyphMaskGamma* glyphGamma(const Surface& surface);

  CoverageBackend backend_;
  WorkerPool pool_;
  int64_t pixelsPerThread_ = kPixelsPerThread;
  ScratchBytes scratch_;  // large layer and filter buffers kept between frames
  // Program-shaded draws' colours for all bands, kept likewise under their inputs; a draw
  // too large to keep is shaded into the frame's own store.
  static constexpr size_t kShadedKeepBytes = size_t(24) << 20;
  detail::ShadedMemo shadedMemo_{kShadedKeepBytes};
  static constexpr size_t kFilteredKeepBytes = size_t(16) << 20;
  detail::FilterMemo filterMemo_{kFilteredKeepBytes};  // filtered layers' outputs, kept likewise
  // Retained pictures' shape coverage, band by band, kept for their next playback.
  static constexpr size_t kCoverageKeepBytes = size_t(16) << 20;
  detail::CoverageMemo coverageMemo_{kCoverageKeepBytes};
  bool keepsResults_ = true;
  std::vector<PremulColor> shadedColors_;
  std::vector<std::unique_ptr<CoverageRasterizer>> rasterizers_;  // one per worker
  render::text::GlyphCache glyphs_;                               // glyph masks kept between frames
  std::optional<render::text::GlyphMaskGamma> gamma_;             // for the gamma and boost below
  float gammaOf_ = 1, boostOf_ = 0;
};

}  // namespace tarvo::raster
