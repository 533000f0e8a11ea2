// Rolling-digit text: each character cell of the old text slides up, shrinks, fades and blurs
// away while the matching cell of the new text rises into place, every cell on its own spring,
// drawn straight from two pictures the script recorded once. The script writes the parameter
// block (f64 values, little-endian) and asks for frames at any time t.
#pragma once

#include "gfx/canvas.h"
#include "gfx/picture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarvo::render::media {

inline constexpr size_t kNumericHeaderBytes = 72;
inline constexpr size_t kNumericCellBytes = 128;
// Cell counts at or above this would not fit the block's size in 32 bits.
inline constexpr int32_t kNumericMaxCells = 1 << 25;

// Header fields (byte offsets of f64 values).
enum NumericHeader : size_t {
  kFadePeriod = 0,
  kSpringPeriod = 8,
  kDampingRatio = 16,
  kStartTime = 24,
  kStagger = 32,
  kMinScale = 40,
  kTravelFactor = 48,
  kMaxBlur = 56,
  kTravelUnit = 64,
};
// Cell fields (byte offsets inside the cell's 128 bytes).
enum NumericCell : size_t {
  kOutX = 0,
  kOutWidth = 8,
  kInX = 16,
  kInWidth = 24,
  kXFrom = 32,
  kXTo = 40,
  kStatic = 48,
  kStaggerIndex = 56,
  kOutY = 64,
  kOutHeight = 72,
  kInY = 80,
  kInHeight = 88,
  kOutClipTop = 96,
  kOutClipBottom = 104,
  kInClipTop = 112,
  kInClipBottom = 120,
};

struct NumericTextRecord {
  gfx::Ref<gfx::Picture> outgoing, incoming;  // one reference each, or null
  std::vector<uint8_t> block;                 // 72 + 128 n bytes, zero at creation

  // Null when n is negative or too large for the block.
  static std::unique_ptr<NumericTextRecord> create(int32_t n, gfx::Picture* outgoing, gfx::Picture* incoming);
  size_t cellCount() const {
    return block.size() > kNumericHeaderBytes ? (block.size() - kNumericHeaderBytes) / kNumericCellBytes : 0;
  }
  double header(size_t offset) const;
  double cell(size_t k, size_t offset) const;
  void setHeader(size_t offset, double value);
  void setCell(size_t k, size_t offset, double value);
};

// Fade f and spring progress g of a cell `elapsed` after its start.
struct NumericProgress {
  double fade = 0, spring = 0;
};
NumericProgress numericProgress(double elapsed, double fadePeriod, double springPeriod, double dampingRatio);

// One cell drawn from one picture.
struct NumericCellDraw {
  bool incoming = false;
  double sx = 0, sy = 0, width = 0, height = 0;  // source box in the picture
  double band0 = 0, band1 = 0;                   // the picture's rows that may show
  double left = 0, top = 0;                      // drawn top-left, before scale and shift
  double scale = 1, shift = 0, alpha = 1, blur = 0;
};

// What a frame at time t draws, cell by cell in order (outgoing before incoming).
std::vector<NumericCellDraw> numericCellDraws(const NumericTextRecord& record, double t);

// Draws the frame at time t with the record's origin at (x, y).
void drawNumericText(gfx::Canvas& canvas, const NumericTextRecord& record, double x, double y, double t);

}  // namespace tarvo::render::media
