/*
 * Maps a blend mode to a readable name through a table indexed by its numeric value, so the table
 * order must follow the enum.
 */
#include "blend_mode.h"

namespace tarvo::gfx {

const char* blendModeName(BlendMode m) {
  static const char* const names[kBlendModeCount] = {
      "Clear",    "Src",     "Dst",        "SrcOver",   "DstOver",   "SrcIn",     "DstIn",      "SrcOut",
      "DstOut",   "SrcATop", "DstATop",    "Xor",       "Plus",      "Modulate",  "Screen",     "Overlay",
      "Darken",   "Lighten", "ColorDodge", "ColorBurn", "HardLight", "SoftLight", "Difference", "Exclusion",
      "Multiply", "Hue",     "Saturation", "Color",     "Luminosity"};
  unsigned i = unsigned(m);
  // Values outside the enum, possible through a cast, get "Unknown" instead of reading past the
  // table.
  return i < unsigned(kBlendModeCount) ? names[i] : "Unknown";
}

}  // namespace tarvo::gfx
