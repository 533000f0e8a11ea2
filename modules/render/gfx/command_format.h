#pragma once

#include <cstdint>

// The command buffer a frame's draws are encoded into in module memory and handed to the
// native rasteriser in one call. All values little-endian, 4-byte aligned:
//   header  u32 magic "TGCB", u32 version, u32 width, u32 height, u32 op count, u32 byte size
//   op      u32 op, u32 size (header included, multiple of 4), payload
// Payload pieces:
//   rect    4 × f32 left, top, right, bottom
//   rrect   rect, 8 × f32 radii (x, y) upper-left, upper-right, lower-right, lower-left
//   path    u32 fill type, u32 verb count, u32 point count, verbs (u8, padded), points (2 × f32),
//           u32 conic count n, n × (u32 verb index of a cubic standing for a conic, f32 weight)
//   paint   4 × f32 unpremultiplied colour r, g, b, a; u32 blend | style << 8 | cap << 16 | join << 24;
//           u32 flags (1 anti-alias); f32 stroke width; f32 miter; u32 dash count n;
//           n × f32 intervals and f32 phase when n > 0;
//           u32 effects (1 shader, 2 colour filter, 4 mask filter, 8 image filter), [shader],
//           [colour filter], [mask filter], [image filter]
//   shader  u32 kind, u32 has local matrix, [9 × f32], then by kind:
//             colour    4 × f32 unpremultiplied colour
//             gradient  u32 tile, u32 stop count n, n × 4 f32 colours, n × f32 positions, geometry:
//                       linear 4 × f32 (p0, p1); radial 3 × f32 (centre, radius);
//                       two-point conical 6 × f32 (c0, r0, c1, r1); sweep 4 × f32 (centre, start°, end°)
//             image     u32 image handle, u32 tile x, u32 tile y, u32 filter, u32 mipmap, u32 cubic, f32 B, f32 C
//             runtime   u32 program id, u32 uniform bytes n, n bytes (padded to 4), u32 child count, shaders
//             blend     u32 mode, shader dst, shader src
//             noise     u32 type (0 fractal, 1 turbulence), f32 base frequency x, y, u32 octaves, f32 seed,
//                       u32 tile width, u32 tile height (0 × 0: no stitching)
//   blender        u32 program id, u32 uniform bytes n, n bytes (padded to 4) (paint effect 16)
//   colour filter  u32 kind, then: matrix 20 × f32 (row-major 4×5); blend 4 × f32 colour, u32 mode;
//                  compose: outer filter, inner filter; runtime: u32 program id, u32 uniform bytes n,
//                  n bytes (padded to 4), u32 child count, shaders (sampled in their own space);
//                  lerp: f32 weight, u32 present, [filter], u32 present, [filter] (absent: the colour as
//                  it is); sRGB to linear, linear to sRGB: nothing
//   mask filter    u32 blur style, f32 sigma, u32 respect matrix
//   image filter   u32 kind, u32 n, n × f32 numbers, u32 m, m × u32 words, [colour filter (colour-filter
//                  kind)], u32 input count, per input: u32 present, [image filter] (absent: the source)
//                    blur          numbers sigma x, y; words tile; 1 input
//                    colour filter 1 input
//                    matrix        numbers 9 matrix, cubic B, C; words filter, mipmap, cubic; 1 input
//                    compose       2 inputs: outer, inner
//                    offset        numbers dx, dy; 1 input
//                    drop shadow   numbers dx, dy, sigma x, y, colour r, g, b, a; words shadow only; 1 input
//                    arithmetic    numbers k1…k4; words enforce premul; 2 inputs: background, foreground
//                    blend         words mode; 2 inputs: background, foreground; the mode
//                                  kBlendFilterBlender: a blender (as above) follows the words
//                    morphology    numbers radius x, y; words dilate (1) or erode (0); 1 input
//                    displacement  numbers scale; words x channel, y channel (0 r … 3 a); 2 inputs:
//                                  displacement, colour
//                    shader        words dither; u32 present, [shader] follows the words; no inputs
//                    image         numbers source rect, destination rect, cubic B, C; words image handle,
//                                  filter, mipmap, cubic; no inputs
// A draw whose paint has an image filter is drawn into an implicit layer that is filtered.
// Ops:
//   Save, Restore                      nothing
//   SaveLayer                          u32 has (1 bounds, 2 paint, 4 backdrop), u32 layer flags, [rect],
//                                      [paint], [image filter: the backdrop's]
//   SetMatrix                          9 × f32 (row-major 3×3 with perspective)
//   ClipRect / ClipRRect / ClipPath    rect / rrect / path, u32 clip op (0 difference, 1 intersect), u32 aa
//   DrawPaint                          paint
//   DrawRect, DrawOval                 rect, paint
//   DrawRRect                          rrect, paint
//   DrawDRRect                         rrect outer, rrect inner, paint
//   DrawPath                           path, paint
//   DrawArc                            rect, f32 start°, f32 sweep°, u32 use centre, paint
//   DrawPoints                         u32 mode, u32 count, count × 2 f32, paint
//   DrawImageRect                      u32 image handle, rect src, rect dst, u32 filter, u32 mipmap,
//                                      u32 cubic, f32 B, f32 C, u32 constraint (0 strict, 1 fast),
//                                      u32 has paint, [paint]
//   DrawVertices                       u32 mode (triangles, strip, fan), u32 vertex count n, u32 index count m,
//                                      u32 has (1 texture coordinates, 2 colours), u32 blend mode,
//                                      n × 2 f32 positions, [n × 2 f32 texture coordinates],
//                                      [n × u32 ARGB colours], m × u16 indices (padded to 4 bytes), paint
//   DrawGlyphRun                       u32 typeface handle, f32 size, u32 flags (1 hinting, 2 subpixel,
//                                      4 embolden, 8 oblique, 16 normal hinting),
//                                      u32 axis count a, a × (u32 axis tag, f32 value), f32 origin x, y,
//                                      u32 glyph count n, n × u32 glyph ids, n × 2 f32 pen positions
//                                      (relative to the origin), paint
//   DrawIdentity                       u32 picture id, u32 op index, u32 ordinal: the next op is the
//                                      ordinal-th draw made by playing op index of the retained picture
//                                      of that unique id, the same draw as at every playback of it
//                                      (the raster keeps work per such draw from frame to frame)
// Matrices and clips apply to the draws that follow; Save/SaveLayer/Restore nest them.
namespace tarvo::gfx::cmd {

inline constexpr uint32_t kMagic = 0x42434754;  // "TGCB"
inline constexpr uint32_t kVersion = 7;
inline constexpr uint32_t kHeaderBytes = 24;
inline constexpr uint32_t kMaxDashIntervals = 64;
inline constexpr uint32_t kMaxGradientStops = 1024;
// Nesting of composed colour filters in one paint.
inline constexpr uint32_t kMaxEffectDepth = 16;

enum PaintEffects : uint32_t {
  kPaintShader = 1,
  kPaintColorFilter = 2,
  kPaintMaskFilter = 4,
  kPaintImageFilter = 8,
  kPaintBlender = 16,
};
enum class ShaderKind : uint32_t {
  kColor = 1,
  kLinear,
  kRadial,
  kTwoPointConical,
  kSweep,
  kImage,
  kRuntime,
  kBlend,
  kNoise,
};
inline constexpr uint32_t kLastShaderKind = uint32_t(ShaderKind::kNoise);
enum class ColorFilterKind : uint32_t { kMatrix = 1, kBlend, kCompose, kRuntime, kLerp, kSRGBToLinear, kLinearToSRGB };
inline constexpr uint32_t kLastColorFilterKind = uint32_t(ColorFilterKind::kLinearToSRGB);
enum class ImageFilterKind : uint32_t {
  kBlur = 1,
  kColorFilter,
  kMatrixTransform,
  kCompose,
  kOffset,
  kDropShadow,
  kArithmetic,
  kBlend,
  kMorphology,
  kDisplacement,
  kShader,
  kImage,
};
inline constexpr uint32_t kLastImageFilterKind = uint32_t(ImageFilterKind::kImage);
// Morphology radii past this many device pixels are held there.
inline constexpr float kMaxMorphologyRadius = 256;
// Noise octaves past this many add nothing visible and are not run.
inline constexpr uint32_t kMaxNoiseOctaves = 255;
// The blend image filter's mode word when a runtime blender combines its inputs.
inline constexpr uint32_t kBlendFilterBlender = 0xffffffffu;

enum class Op : uint32_t {
  kSave = 1,
  kSaveLayer,
  kRestore,
  kSetMatrix,
  kClipRect,
  kClipRRect,
  kClipPath,
  kDrawPaint,
  kDrawRect,
  kDrawRRect,
  kDrawDRRect,
  kDrawPath,
  kDrawOval,
  kDrawArc,
  kDrawPoints,
  kDrawImageRect,
  kDrawVertices,
  kDrawGlyphRun,
  kDrawIdentity,
};
inline constexpr uint32_t kLastOp = uint32_t(Op::kDrawIdentity);

}  // namespace tarvo::gfx::cmd
