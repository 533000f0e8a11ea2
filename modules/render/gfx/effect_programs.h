// The effect programs the system knows, by their descriptors: id, kind, uniforms (name,
// type, count) and children. Both halves read this table: the module for reflection and
// uniform-block checks, the rasteriser to find each program's native kernel
// (raster/effects/). Effect source text is never compiled here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::gfx {

enum class EffectKind : uint8_t { kShader, kColorFilter, kBlender };
enum class UniformType : uint8_t { kFloat, kFloat2, kFloat3, kFloat4, kInt, kFloat2x2, kFloat3x3, kFloat4x4 };

struct UniformDescriptor {
  const char* name;
  UniformType type;
  uint32_t count = 1;  // array length
};

struct EffectDescriptor {
  uint32_t id;
  const char* name;
  EffectKind kind;
  std::vector<UniformDescriptor> uniforms;
  std::vector<const char*> children;  // shaders the program samples, in order
};

// A uniform as laid out in the block: packed in order, each 4-byte aligned.
struct UniformSlot {
  std::string name;
  UniformType type;
  uint32_t offset, size;
};

uint32_t uniformTypeSize(UniformType type);
std::vector<UniformSlot> uniformLayout(const EffectDescriptor& d);
uint32_t uniformBlockSize(const EffectDescriptor& d);

// Program ids.
enum EffectProgramId : uint32_t {
  // shader: cells of cellSize alternate between child "content" and the colour tint.
  kEffectCheckerboard = 1,
  // blender: per channel, the lighter of source and destination, mixed with the
  // destination by amount.
  kEffectLightenMix = 2,
  // shader: child "source" times the coverage of the continuous-corner box at center with
  // halfSize and radius, anti-aliased over px (one device pixel in local units).
  kEffectContinuousShape = 3,
  // shader: the touch-feedback ripple (a soft disc growing from the touch point towards
  // the origin, with glittering noise along its edge); child "in_shader" masks it when
  // in_hasMask is 1.
  kEffectTouchRipple = 4,
  // blender: SVG's arithmetic composite reproducing 8-bit results: with s and d
  // unpremultiplied, v = k.x s d + k.y s + k.z d + k.w per channel, truncated to a
  // multiple of 1/255, premultiplied again.
  kEffectSvgArithmetic = 5,
  // colour filter: each channel rounded to the nearest multiple of 1/255.
  kEffectSvgSourceColor = 6,
};

// The glass shape programs' ids: this base plus the program's number in the effect library.
constexpr uint32_t kEffectGlassProgramBase = 0x100;
// Adds the glass shape programs that have native kernels (glass_effect_descriptors.cpp).
void appendGlassEffectDescriptors(std::vector<EffectDescriptor>& table);
// Adds the glass body and the lighter glass programs (glass_body_descriptors.cpp).
void appendGlassBodyDescriptors(std::vector<EffectDescriptor>& table);
// The glass body's uniforms up to iMergeContour, which the refraction programs share (996 bytes).
std::vector<UniformDescriptor> glassBodySharedUniforms();
// The glass body's own: the shared ones and the arrow.
std::vector<UniformDescriptor> glassBodyUniforms();
// The lighter glass programs' (glass_body_descriptors.cpp).
std::vector<UniformDescriptor> containerBodyUniforms();
std::vector<UniformDescriptor> containerEdgeUniforms();
std::vector<UniformDescriptor> lensFoldUniforms();
// The headers the effect library joins into the material programs, in their order
// (material_effect_descriptors.cpp): the level pyramid, the shape's centre, the popover arrow,
// the group, the material and the variable blur's mask.
std::vector<UniformDescriptor> levelHeaderUniforms();
std::vector<UniformDescriptor> centreHeaderUniforms();
std::vector<UniformDescriptor> arrowHeaderUniforms();
std::vector<UniformDescriptor> groupHeaderUniforms();
std::vector<UniformDescriptor> materialHeaderUniforms();
std::vector<UniformDescriptor> maskHeaderUniforms();
// Adds the backdrop material, appearance and coverage programs (material_effect_descriptors.cpp).
void appendMaterialEffectDescriptors(std::vector<EffectDescriptor>& table);

const std::vector<EffectDescriptor>& effectDescriptors();
// Null for an id the system does not know.
const EffectDescriptor* findEffectDescriptor(uint32_t id);

}  // namespace tarvo::gfx
