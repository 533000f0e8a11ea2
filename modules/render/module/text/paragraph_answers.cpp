/*
 * Turns the native paragraph engine's flat byte answers into script values written through a
 * ValueBlock. A result is first copied into module memory by take; the box, line metric and glyph
 * info readers then index it as fixed-size numbers, while laidLines walks it in order into line,
 * run and glyph records that visitRunInto writes out. Nothing in the bytes names a field, so the
 * order of reads here must match the order in which the engine writes.
 */
#include "module/text/paragraph_answers.h"

#include <memory>

#include "media/images/codec_imports.h"
#include "module/text/paragraph_imports.h"
#include "module/text/paragraph_module_memory.h"

namespace tarvo::render::paragraphs {
namespace {

// The run's font: its face at its size, a synthetic bold as embolden and a synthetic italic as
// Skia's quarter skew.
void fontInto(bind::ValueBlock& block, const LaidRun& run, const RunTypefaces& faces) {
  // The map holds no entry for handle 0, so a run without a typeface gets null here and its font
  // becomes undefined.
  drawing::Typeface* face = faces.share(run.typeface);
  if (face == nullptr) {
    block.undefined();
    return;
  }
  auto font = std::make_unique<drawing::Font>(face, run.size, 1.0f, run.fakeItalic ? -0.25f : 0.0f);
  face->unref();  // the font holds its own reference
  font->setEmbolden(run.fakeBold != 0);
  block.instance(font.release());
}

}  // namespace

// Handle 0 fetches nothing, and the result is then length zero bytes rather than an empty vector.
std::vector<std::uint8_t> take(std::uint32_t handle, std::uint32_t length) {
  std::vector<std::uint8_t> bytes(length);
  if (handle != 0) gfx_codec_take(handle, addressOf(bytes.data()), length);
  return bytes;
}

bind::ValueBlock& boxesInto(bind::ValueBlock& block, const std::vector<std::uint8_t>& bytes) {
  // Five numbers a box: left, top, right, bottom, direction.
  const size_t floats = bytes.size() / 4;
  // The array is flat, not one array a box: two boxes are 40 bytes and give 10 numbers.
  block.array(std::uint32_t(floats));
  for (size_t i = 0; i < floats; ++i) block.number(read<float>(bytes, i));
  return block;
}

void lineMetricsInto(bind::ValueBlock& block, const std::vector<std::uint8_t>& bytes, size_t line) {
  static constexpr const char* kKeys[] = {"startIndex",
                                          "endIndex",
                                          "endExcludingWhitespaces",
                                          "endIncludingNewline",
                                          "isHardBreak",
                                          "ascent",
                                          "descent",
                                          "height",
                                          "width",
                                          "left",
                                          "baseline",
                                          "lineNumber"};
  block.object(12);
  for (size_t k = 0; k < 12; ++k) {
    const double v = read<double>(bytes, line * 12 + k);
    block.key(kKeys[k]);
    // Index 4 is isHardBreak, sent as a double like the rest but shown to scripts as a boolean.
    // Moving a key in kKeys means changing this index too.
    if (k == 4) {
      block.boolean(v != 0);
    } else {
      block.number(v);
    }
  }
}

std::vector<LaidLine> laidLines(const std::vector<std::uint8_t>& bytes, std::uint32_t* lineCount) {
  RunReader in{bytes};
  *lineCount = in.u32();
  // Separate from the line count read just before: this one says how many line records follow.
  const std::uint32_t count = in.u32();
  std::vector<LaidLine> lines;
  // RunReader gives zeros past the end instead of failing, so the test on in.at is what stops a
  // count larger than the data from filling the list with zeroed records. The run and glyph loops
  // do the same.
  for (std::uint32_t l = 0; l < count && in.at < bytes.size(); ++l) {
    // Braces make C++ evaluate the reads left to right, which parentheses would not promise. The
    // reads must also follow the field order of LaidLine, as those below follow LaidRun and
    // RunGlyph.
    LaidLine line{in.u32(), in.u32(), in.u32(), in.u32(), in.f32(), in.f32(), in.f32(), {}};
    const std::uint32_t runs = in.u32();
    for (std::uint32_t r = 0; r < runs && in.at < bytes.size(); ++r) {
      LaidRun run{in.f32(), in.u32(), in.u32(), in.u32(), in.u32(), in.f32(), in.f32(), in.f32(), in.f32(), {}};
      const std::uint32_t glyphs = in.u32();
      for (std::uint32_t g = 0; g < glyphs && in.at < bytes.size(); ++g) {
        run.glyphs.push_back({in.u32(), in.f32(), in.f32(), in.f32(), in.f32(), in.f32(), in.f32(), in.u32()});
      }
      line.runs.push_back(std::move(run));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// One run as the run visitor hands it over: the keys in this order.
void visitRunInto(bind::ValueBlock& block, const LaidRun& run, const RunTypefaces& faces) {
  // Each array states its length before its elements, so each loop below has to write exactly n
  // entries.
  const auto n = std::uint32_t(run.glyphs.size());
  block.object(8).key("font");
  fontInto(block, run, faces);
  block.key("origin").object(2).key("x").number(run.originX).key("y").number(run.originY);
  block.key("advance").object(2).key("width").number(run.advanceX).key("height").number(run.advanceY);
  block.key("glyphs").array(n);
  // Glyph ids go out as 16 bits, the width of Skia's glyph ids: 0x10005 would become 5.
  for (const RunGlyph& g : run.glyphs) block.number(g.id & 0xFFFF);
  block.key("positions").array(n);
  for (const RunGlyph& g : run.glyphs) block.object(2).key("x").number(g.x).key("y").number(g.y);
  block.key("bounds").array(n);
  for (const RunGlyph& g : run.glyphs) {
    block.object(4).key("x").number(g.left).key("y").number(g.top);
    // Edges become sizes, so left 2 and right 10 give width 8; widening to double first avoids
    // rounding the difference to float.
    block.key("width").number(double(g.right) - g.left).key("height").number(double(g.bottom) - g.top);
  }
  block.key("utf8Starts").array(n);
  for (const RunGlyph& g : run.glyphs) block.number(g.utf8Start);
  block.key("flags").number(run.flags);
}

bind::Value glyphInfoValue(const std::vector<std::uint8_t>& bytes) {
  bind::ValueBlock block;
  // The answer is nine 4-byte fields, 36 bytes; anything shorter means there is no glyph info.
  // Floats and integers can share one index because both are 4 bytes wide.
  if (bytes.size() < 36) return block.undefined().take();
  block.object(4).key("graphemeLayoutBounds").array(4);
  for (size_t i = 0; i < 4; ++i) block.number(read<float>(bytes, i));
  // Field 4 is not read, so the range starts at index 5, straight after the four bounds and that
  // field.
  block.key("graphemeClusterTextRange").object(2).key("start").number(read<std::uint32_t>(bytes, 5));
  block.key("end").number(read<std::uint32_t>(bytes, 6));
  block.key("dir").number(read<std::uint32_t>(bytes, 7));
  block.key("isEllipsis").boolean(read<std::uint32_t>(bytes, 8) != 0);
  return block.take();
}

}  // namespace tarvo::render::paragraphs
