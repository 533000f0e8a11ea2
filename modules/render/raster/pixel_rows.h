#pragma once

#include "pixel_format.h"

#include "lanes/targets.h"

#include <cstdint>

namespace tarvo::raster {

// Each row runs on the lanes of `target` (pixel_row_kernels.cpp, compiled per instruction set;
// lanes::Target::kScalar is one pixel at a time). Every target gives the same bytes; the scalar
// form is the one the others are checked against.

// One colour (color8, four bytes in the pixels' own channel order) onto a row of count 8888
// pixels under coverage (0 keeps the pixel): source-over when src is false, else source
// (the colour mixed with the pixel by the coverage). Integer arithmetic throughout:
//   over: out = min(255, c·k/255 + p·(255 − a·k/255)/255)   src: out = (c·k + p·(255 − k))/255
// each /255 rounded as div255 does.
void uniformRow8888(uint8_t* px, const uint8_t color8[4], const uint8_t* coverage, int count, bool src,
                    ::tarvo::lanes::Target target = ::tarvo::lanes::bestTarget());

// count 8888 pixels set to color8 (four bytes in the pixels' own channel order).
void fillRow8888(uint8_t* px, const uint8_t color8[4], int count,
                 ::tarvo::lanes::Target target = ::tarvo::lanes::bestTarget());

// A row of premultiplied float colours source-over onto count 8888 pixels under coverage
// (0 keeps the pixel; partial coverage mixes the result with the pixel). BGRA pixels take the
// colours' channels in their byte order. Float arithmetic, rounded as unitToByte does.
void colorsOverRow8888(uint8_t* px, const PremulColor* colors, const uint8_t* coverage, int count, bool bgra,
                       ::tarvo::lanes::Target target = ::tarvo::lanes::bestTarget());

// A program's row of colours (four floats per pixel, r g b a, not yet clamped) clamped as a
// runtime shader's results are (alpha to 0…1, each channel to 0…alpha), then source-over onto
// count fully covered 8888 pixels: the bytes colorsOverRow8888 gives for the clamped colours
// under full coverage, without the clamped row in between. src: the source mode instead, the
// clamped colours' bytes in place of the pixels (what the blend rows give a fully covered
// source).
void clampedColorsOverRow8888(uint8_t* px, const float* colors, int count, bool bgra, bool src = false,
                              ::tarvo::lanes::Target target = ::tarvo::lanes::bestTarget());

// The same from a program's colours as four rows of channels (channels[0] red … [3] alpha, a
// float a pixel each), as a program's lanes hold them: the bytes clampedColorsOverRow8888 gives.
void clampedChannelsOverRow8888(uint8_t* px, const float* const channels[4], int count, bool bgra, bool src = false,
                                ::tarvo::lanes::Target target = ::tarvo::lanes::bestTarget());

// The centres of count pixels of a row from x through a map (m: a b c / d e f), its terms in y
// (uy = b·py, vy = e·py) found once for the row: point i is (a·px + uy + c, d·px + vy + f)
// for px = (x + i) + ½, in that order, the values the map's mapXY gives. Two floats a point.
void mappedRowCentres(float* xy, int x, int count, const float m[6], float uy, float vy,
                      ::tarvo::lanes::Target target = ::tarvo::lanes::bestTarget());

// A tinted shadow under a row of 8888 pixels: out = src + (tint·shadow/255)·(255 − src alpha)/255
// per channel, each /255 rounded as div255 does. src null: no source (out is the tinted
// shadow); shadow null: no shadow (out is src).
void shadowUnderRow(uint8_t* out, const uint8_t* src, const uint8_t* shadow, const uint8_t tint[4], int count,
                    ::tarvo::lanes::Target target = ::tarvo::lanes::bestTarget());

// A row of premultiplied 8888 pixels (in) source-over onto count 8888 pixels (out):
// out = min(255, in + out·(255 − in alpha)/255), rounded as div255 does; a source alpha of
// 0 keeps the pixel.
void pixelsOverRow8888(uint8_t* out, const uint8_t* in, int count,
                       ::tarvo::lanes::Target target = ::tarvo::lanes::bestTarget());

// Premultiplied RGBA texels (texel i at row + offsets[i]) source-over onto count 8888 pixels
// under coverage: the bytes colorsOverRow8888 gives for the texels' colours (each byte / 255).
// Fully covered pixels are worked in integers, out = min(255, t + p·(255 − t alpha)/255) with
// the /255 rounded to nearest, which is what the float pixel rounds to (the exact quotient is
// never within 1/510 of a half, far beyond the float error); partly covered pixels go through
// the float pixel itself. coverage null: every pixel fully covered; offsets null: texel i at
// row + 4·i.
void texelsOverRow8888(uint8_t* px, const uint8_t* row, const int32_t* offsets, const uint8_t* coverage, int count,
                       bool bgra, ::tarvo::lanes::Target target = ::tarvo::lanes::bestTarget());

}  // namespace tarvo::raster
