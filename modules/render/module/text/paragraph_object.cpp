// Paragraphs: script objects over a laid-out native paragraph. A paragraph fetches its metrics
// once per layout; drawing fetches its draws as a picture and plays it on the module's canvas.
#include "module/text/paragraph_bindings.h"

#include <cstdio>
#include <unordered_set>

#include "bind/bind.h"
#include "bind/value_block.h"
#include "gfx/picture.h"
#include "module/text/paragraph_answers.h"
#include "module/text/paragraph_imports.h"
#include "module/text/paragraph_module_memory.h"
#include "module/text/paragraph_styles.h"

namespace tarvo::render {
namespace {

using namespace paragraphs;

// Addresses of the Paragraph objects that are currently constructed. The constructor and
// destructor maintain it, and liveParagraph searches it, so a number that arrives from outside can
// be tested without being dereferenced.
std::unordered_set<const Paragraph*>& liveParagraphs() {
  static std::unordered_set<const Paragraph*> live;
  return live;
}

}  // namespace

// Paragraphs.

Paragraph::Paragraph(std::uint32_t handle, std::u16string text) : handle_(handle), text_(std::move(text)) {
  // From here on liveParagraph accepts this object's address.
  liveParagraphs().insert(this);
}

// The address leaves the live set before the native handle is released, so no lookup can return an
// object whose handle_ is already gone.
Paragraph::~Paragraph() {
  liveParagraphs().erase(this);
  gfx_paragraph_release(handle_);
}

// The engine writes the byte count into the local length through its 32-bit address and returns a
// handle. take then copies that many bytes out, so callers own an ordinary vector. What x, y, i
// and j mean depends on kind.
std::vector<std::uint8_t> Paragraph::query(std::uint32_t kind, double x, double y, std::uint32_t i, std::uint32_t j) {
  std::uint32_t length = 0;
  const std::uint32_t result = gfx_paragraph_query(handle_, kind, x, y, i, j, addressOf(&length));
  return take(result, length);
}

// Cached metrics belong to the previous width, so they are dropped here and the next metric call
// fetches new ones.
void Paragraph::layout(double width) {
  gfx_paragraph_layout(handle_, width);
  metrics_.clear();
}

// Fetches all the metrics as 8-byte doubles on first use after a layout: 72 bytes would give
// indices 0 to 8. A negative index turns into a huge size_t and, like one past the end, gives 0.
// An empty answer is not remembered, so the next call queries again.
double Paragraph::metric(int index) {
  if (metrics_.empty()) {
    const std::vector<std::uint8_t> bytes = query(kMetrics);
    for (size_t i = 0; i < bytes.size() / 8; ++i) metrics_.push_back(read<double>(bytes, i));
  }
  return size_t(index) < metrics_.size() ? metrics_[size_t(index)] : 0;
}

std::int32_t Paragraph::getLineNumberAt(std::uint32_t index) {
  return read<std::int32_t>(query(kLineNumberAt, 0, 0, index), 0);
}

// Each line takes 12 values of 8 bytes, 96 in all, so 288 bytes make three lines. Leftover bytes
// short of a full record are ignored.
bind::Value Paragraph::getLineMetrics() {
  const std::vector<std::uint8_t> bytes = query(kLineMetrics);
  const size_t lines = bytes.size() / (12 * 8);
  bind::ValueBlock block;
  block.array(std::uint32_t(lines));
  for (size_t line = 0; line < lines; ++line) lineMetricsInto(block, bytes, line);
  return block.take();
}

// Queries all lines even for one, so getLineMetrics is cheaper for walking a whole paragraph. The
// sign is tested before the cast to size_t, and a line out of range gives undefined.
bind::Value Paragraph::getLineMetricsAt(std::int32_t line) {
  const std::vector<std::uint8_t> bytes = query(kLineMetrics);
  bind::ValueBlock block;
  if (line < 0 || size_t(line) >= bytes.size() / (12 * 8)) return block.undefined().take();
  lineMetricsInto(block, bytes, size_t(line));
  return block.take();
}

// The range occupies i and j, so the two styles travel to the engine as the doubles x and y. They
// are checked first, against 5 and 1 as the highest accepted values.
bind::Value Paragraph::getRectsForRange(std::uint32_t start, std::uint32_t end, ScriptRectHeightStyle heightStyle,
                                        ScriptRectWidthStyle widthStyle) {
  checkedEnum(heightStyle, 5, "RectHeightStyle");
  checkedEnum(widthStyle, 1, "RectWidthStyle");
  bind::ValueBlock block;
  return boxesInto(block, query(kRectsForRange, double(heightStyle), double(widthStyle), start, end)).take();
}

bind::Value Paragraph::getRectsForPlaceholders() {
  bind::ValueBlock block;
  return boxesInto(block, query(kRectsForPlaceholders)).take();
}

// The answer holds two 32-bit integers, the position and then the affinity, whose number is cast
// straight to ScriptAffinity.
ScriptPositionWithAffinity Paragraph::getGlyphPositionAtCoordinate(double x, double y) {
  const std::vector<std::uint8_t> bytes = query(kPositionAt, x, y);
  return {read<std::int32_t>(bytes, 0), static_cast<ScriptAffinity>(read<std::int32_t>(bytes, 1))};
}

ScriptURange Paragraph::getWordBoundary(std::uint32_t offset) {
  const std::vector<std::uint8_t> bytes = query(kWordBoundary, 0, 0, offset);
  return {read<std::uint32_t>(bytes, 0), read<std::uint32_t>(bytes, 1)};
}

bind::Value Paragraph::getGlyphInfoAt(std::uint32_t index) { return glyphInfoValue(query(kGlyphInfoAt, 0, 0, index)); }

bind::Value Paragraph::getClosestGlyphInfoAtCoordinate(double x, double y) {
  return glyphInfoValue(query(kClosestGlyphInfo, x, y));
}

// Counts are declared before contents: five keys for a line, two for its textRange, eight for a
// run. Adding or removing a key means changing its count as well.
bind::Value Paragraph::getShapedLines() {
  std::uint32_t lineCount = 0;
  const std::vector<LaidLine> lines = laidLines(query(kRuns), &lineCount);
  const RunTypefaces faces(lines);
  bind::ValueBlock block;
  block.array(std::uint32_t(lines.size()));
  for (const LaidLine& line : lines) {
    block.object(5).key("textRange").object(2).key("first").number(line.textStart).key("last").number(line.textEnd);
    block.key("top").number(line.top).key("bottom").number(line.bottom).key("baseline").number(line.baseline);
    block.key("runs").array(std::uint32_t(line.runs.size()));
    for (size_t r = 0; r < line.runs.size(); ++r) {
      const LaidRun& run = line.runs[r];
      const auto n = std::uint32_t(run.glyphs.size());
      block.object(8).key("typeface");
      // A run without a face still writes a value, undefined, so the typeface key is not left
      // without one.
      if (drawing::Typeface* face = faces.share(run.typeface)) {
        block.instance(face);
      } else {
        block.undefined();
      }
      block.key("size").number(run.size);
      block.key("fakeBold").boolean(run.fakeBold != 0).key("fakeItalic").boolean(run.fakeItalic != 0);
      block.key("glyphs").array(n);
      // Only the low 16 bits of the glyph id are handed out: 0x10041 becomes 0x0041.
      for (const RunGlyph& g : run.glyphs) block.number(g.id & 0xFFFF);
      // Positions in paragraph coordinates, and where the run ends; offsets the same way, the
      // run's end being where the next run starts (the line's end for the last).
      block.key("positions").array(2 * n + 2);
      // With originX 10, glyphs at x 0 and 6 and an advance of 12, the x values are 10, 16 and 22.
      // That is three points, or 2 * 2 + 2 numbers.
      for (const RunGlyph& g : run.glyphs) block.number(run.originX + g.x).number(run.originY + g.y);
      block.number(run.originX + run.advanceX).number(run.originY);
      block.key("offsets").array(n + 1);
      for (const RunGlyph& g : run.glyphs) block.number(g.utf8Start);
      // An empty next run has no front glyph to read, so it counts as no next run. For runs
      // starting at bytes 0 and 5 in a line ending at 9, the final offsets are 5 and 9.
      const bool last = r + 1 == line.runs.size() || line.runs[r + 1].glyphs.empty();
      block.number(last ? line.utf8End : line.runs[r + 1].glyphs.front().utf8Start);
      block.key("flags").number(run.flags);
    }
  }
  return block.take();
}

void Paragraph::visit(bind::Value callback) {
  std::uint32_t lineCount = 0;
  const std::vector<LaidLine> lines = laidLines(query(kRuns), &lineCount);
  const RunTypefaces faces(lines);
  size_t next = 0;
  for (std::uint32_t line = 0; line < lineCount; ++line) {
    if (next < lines.size() && lines[next].number == line) {
      for (const LaidRun& run : lines[next].runs) {
        bind::ValueBlock arguments;
        arguments.array(2).number(line);
        visitRunInto(arguments, run, faces);
        bind::call(callback, arguments.take());
      }
      ++next;
    }
    // The line's end: the run is null.
    bind::ValueBlock arguments;
    bind::call(callback, arguments.array(2).number(line).undefined().take());
  }
}

// One unsigned 32-bit codepoint for every four bytes of the answer.
bind::Value Paragraph::unresolvedCodepoints() {
  const std::vector<std::uint8_t> bytes = query(kUnresolved);
  bind::ValueBlock block;
  block.array(std::uint32_t(bytes.size() / 4));
  for (size_t i = 0; i < bytes.size() / 4; ++i) block.number(read<std::uint32_t>(bytes, i));
  return block.take();
}

gfx::Rect Paragraph::visualBounds() {
  const std::vector<std::uint8_t> bytes = query(kVisualBounds);
  return gfx::Rect::makeLTRB(read<float>(bytes, 0), read<float>(bytes, 1), read<float>(bytes, 2),
                             read<float>(bytes, 3));
}

// Fewer than 16 bytes, the size of four floats, means there is no ink rectangle, which callers can
// tell apart from an empty one.
std::optional<gfx::Rect> Paragraph::glyphInk() {
  const std::vector<std::uint8_t> bytes = query(kGlyphInk);
  if (bytes.size() < 16) return std::nullopt;
  return gfx::Rect::makeLTRB(read<float>(bytes, 0), read<float>(bytes, 1), read<float>(bytes, 2),
                             read<float>(bytes, 3));
}

// The picture is fetched anew on each call and already contains the offset (x, y), so the canvas
// is not translated. A zero result or unreadable picture draws nothing.
void Paragraph::draw(gfx::Canvas& canvas, double x, double y, double pixelScale) {
  std::uint32_t length = 0;
  const std::uint32_t result = gfx_paragraph_picture(handle_, x, y, pixelScale, addressOf(&length));
  if (result == 0) return;
  const std::vector<std::uint8_t> bytes = take(result, length);
  std::string error;
  gfx::Ref<gfx::Picture> picture = gfx::Picture::deserialize(bytes.data(), bytes.size(), &error);
  if (!picture) {
    std::fprintf(stderr, "[render] a paragraph's drawing does not read back: %s\n", error.c_str());
    return;
  }
  canvas.drawPicture(picture.get());
}

// The null test has to come first because visit reads the paragraph's handle.
void visitParagraphRuns(Paragraph* paragraph, bind::Value callback) {
  if (paragraph == nullptr) tarvo_bind_throw_error(1, "the run visitor needs a paragraph");
  paragraph->visit(std::move(callback));
}

// The pointer is only compared with the live set before it is returned, never read, so the address
// of a destroyed paragraph or an arbitrary number can give null.
Paragraph* liveParagraph(std::uint32_t address) {
  auto* p = reinterpret_cast<Paragraph*>(static_cast<std::uintptr_t>(address));
  return liveParagraphs().count(p) != 0 ? p : nullptr;
}

}  // namespace tarvo::render
