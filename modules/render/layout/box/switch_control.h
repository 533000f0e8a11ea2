// The on/off switch: a tinted track bar and a tinted round thumb that slides along it, drawn
// from nine-patch images picked by density and laid out in whole device pixels from their
// padding and layout bounds.
#pragma once

#include <cstdint>

#include "gfx/canvas.h"
#include "gfx/geometry.h"
#include "layout/box/nine_patch.h"

namespace tarvo::render::box {

struct SwitchControl {
  double x = 0, y = 0, width = 0, height = 0;
  double position = 0;  // 0 = start, 1 = end
  double scale = 0;     // device pixels per unit
  std::int32_t thumbVariant = 0;
  bool rightToLeft = false;
  float trackColor[4] = {0, 0, 0, 0};
  float thumbColor[4] = {0, 0, 0, 0};
};

// round(160 x scale), halves away from zero, saturating to 32 bits.
std::int32_t switchDpi(double scale);

// The two rectangles in device pixels of the box.
struct SwitchLayout {
  gfx::IRect track, thumb;
};
SwitchLayout layoutSwitch(const NinePatchRecord& track, const NinePatchRecord& thumb, std::int32_t dpi,
                          const SwitchControl& control);

// The images the switch draws with: the track's table and a thumb table per variant, and
// the records they load into (kept by the caller for the life of the instance).
struct SwitchImages {
  NinePatchTable track = nullptr;
  NinePatchTable thumbs[2] = {nullptr, nullptr};
  NinePatchRecord* trackRecords = nullptr;  // five
  NinePatchRecord* thumbRecords[2] = {};    // five each
  PngDecoder decode;
};

// 1 when drawn; 0 without a canvas, for sizes that are not above 0, or when an image can't
// be loaded.
std::int32_t paintSwitch(gfx::Canvas* canvas, const SwitchControl& control, SwitchImages& images);

}  // namespace tarvo::render::box
