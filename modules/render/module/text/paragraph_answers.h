// The paragraph engine's answers to gfx_paragraph_query, read from the bytes it hands over into
// the values scripts see.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "bind/bind.h"
#include "bind/value_block.h"
#include "module/drawing/drawing_text.h"

namespace tarvo::render::paragraphs {

// Query kinds of gfx_paragraph_query.
enum : std::uint32_t {
  kMetrics = 0,
  kLineMetrics,
  kRectsForRange,
  kRectsForPlaceholders,
  kPositionAt,
  kWordBoundary,
  kLineNumberAt,
  kGlyphInfoAt,
  kClosestGlyphInfo,
  kUnresolved,
  kVisualBounds,
  kGlyphInk,
  kRuns
};

// Copies a waiting native result into module memory.
std::vector<std::uint8_t> take(std::uint32_t handle, std::uint32_t length);

template <typename T>
T read(const std::vector<std::uint8_t>& bytes, size_t index) {
  T value;
  std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
  return value;
}

// Boxes as a flat array of numbers (five a box: left, top, right, bottom, direction).
bind::ValueBlock& boxesInto(bind::ValueBlock& block, const std::vector<std::uint8_t>& bytes);
// The metrics of one line as an object.
void lineMetricsInto(bind::ValueBlock& block, const std::vector<std::uint8_t>& bytes, size_t line);

// The laid-out runs as the engine hands them over (kRuns), read in order.
struct RunReader {
  const std::vector<std::uint8_t>& bytes;
  size_t at = 0;
  template <typename T>
  T next() {
    T value{};
    if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return value;
  }
  std::uint32_t u32() { return next<std::uint32_t>(); }
  float f32() { return next<float>(); }
};

struct RunGlyph {
  std::uint32_t id;
  float x, y, left, top, right, bottom;
  std::uint32_t utf8Start;
};

struct LaidRun {
  float size;
  std::uint32_t flags, fakeBold, fakeItalic, typeface;
  float originX, originY, advanceX, advanceY;
  std::vector<RunGlyph> glyphs;
};

struct LaidLine {
  std::uint32_t number, textStart, textEnd, utf8End;
  float top, bottom, baseline;
  std::vector<LaidRun> runs;
};

// The lines that hold runs, and the paragraph's line count.
std::vector<LaidLine> laidLines(const std::vector<std::uint8_t>& bytes, std::uint32_t* lineCount);

// The script typefaces of one answer's runs: one per native handle, which it releases once the
// last script object holding it is deleted.
class RunTypefaces {
 public:
  explicit RunTypefaces(const std::vector<LaidLine>& lines) {
    for (const LaidLine& line : lines)
      for (const LaidRun& run : line.runs)
        if (run.typeface != 0 && !faces_.count(run.typeface))
          faces_[run.typeface] = gfx::makeRef<drawing::Typeface>(run.typeface);
  }
  // A new reference for a script object.
  drawing::Typeface* share(std::uint32_t handle) const {
    auto it = faces_.find(handle);
    return it == faces_.end() ? nullptr : gfx::Ref<drawing::Typeface>(it->second).release();
  }

 private:
  std::map<std::uint32_t, gfx::Ref<drawing::Typeface>> faces_;
};

// One run as the run visitor hands it over.
void visitRunInto(bind::ValueBlock& block, const LaidRun& run, const RunTypefaces& faces);

// The glyph info answer (kGlyphInfoAt, kClosestGlyphInfo), or undefined when there is none.
bind::Value glyphInfoValue(const std::vector<std::uint8_t>& bytes);

}  // namespace tarvo::render::paragraphs
