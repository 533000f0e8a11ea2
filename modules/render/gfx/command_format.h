#pragma once

#include <cstdint>

// The command buffer a frame's draws are encoded into in module memory and handed to the
// native rasteriser in one call. All values little-endian, 4-byte aligned:
//   header  u32 magic "TGCB", u32 version, u32 width, u32 height, u32 op count, u32 byte size
//   op      u32 op, u32 size (header included, multiple of 4), payload
// Payload pieces:
//   rect    4 × f32 left, top, right, bottom
//   rrect   rect, 8 × f32 radii (x, y) upper-left, upper-right, lower-right, lower-left
//   path    u32 fill type, u32 verb count, u32 point count, verbs (u8, padded), points (2 × f32)
//   paint   4 × f32 unpremultiplied colour r, g, b, a; u32 blend | style << 8 | cap << 16 | join << 24;
//           u32 flags (1 anti-alias); f32 stroke width; f32 miter; u32 dash count n;
//           n × f32 intervals and f32 phase when n > 0
// Ops:
//   Save, Restore                      nothing
//   SaveLayer                          u32 has (1 bounds, 2 paint), u32 layer flags, [rect], [paint]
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
// Matrices and clips apply to the draws that follow; Save/SaveLayer/Restore nest them.
namespace tarvo::gfx::cmd {

inline constexpr uint32_t kMagic = 0x42434754;  // "TGCB"
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kHeaderBytes = 24;
inline constexpr uint32_t kMaxDashIntervals = 64;

enum class Op : uint32_t {
    kSave = 1, kSaveLayer, kRestore, kSetMatrix, kClipRect, kClipRRect, kClipPath,
    kDrawPaint, kDrawRect, kDrawRRect, kDrawDRRect, kDrawPath, kDrawOval, kDrawArc, kDrawPoints, kDrawImageRect,
};
inline constexpr uint32_t kLastOp = uint32_t(Op::kDrawImageRect);

}  // namespace tarvo::gfx::cmd
