// The paint's effect trees read from the command buffer: shaders, colour filters and the
// programs' uniform blocks, each checked before anything is drawn with it.
#include "shading.h"

#include "shading_colors.h"

#include "gfx/effect_programs.h"

#include <cmath>

namespace tarvo::raster {

namespace {

using gfx::cmd::ColorFilterKind;
using gfx::cmd::ShaderKind;
using shading::premul;

// Stops at the first NaN or infinity. An empty range counts as finite.
bool finite(const float* v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The raw value is compared before the cast, so a Tile outside 0 to 3 is never made. It sets no
// message and does not look at r.ok(): callers name the error and check the reader after further
// reads.
bool readTile(gfx::ByteReader& r, Tile* tile) {
  uint32_t v = r.u32();
  if (v > 3) return false;
  *tile = Tile(v);
  return true;
}

}  // namespace

// Reads the program id, the byte size and the uniforms, in that order. kernel and uniforms are
// written only after the checks have passed. When the buffer ends early it returns false without
// setting error, and readShader then supplies a message if the text is empty.
bool readEffectBlock(gfx::ByteReader& r, bool blender, const effects::EffectKernel** kernel,
                     std::vector<uint8_t>* uniforms, std::string* error) {
  uint32_t id = r.u32(), size = r.u32();
  if (!r.ok()) return false;
  const gfx::EffectDescriptor* d = gfx::findEffectDescriptor(id);
  const effects::EffectKernel* k = effects::findEffectKernel(id);
  // The descriptor gives the block's size and the kernel must have the entry for this use. A
  // program with nothing but a colorFilter entry is refused here, whichever way blender is set.
  if (!d || !k || (blender ? !k->blender : !k->shader)) {
    *error = "unknown effect program " + std::to_string(id);
    return false;
  }
  // The match must be exact, since kernels read their uniforms at fixed byte offsets.
  if (size != gfx::uniformBlockSize(*d)) {
    *error = "uniform block of " + std::to_string(size) + " bytes; " + d->name + " takes " +
             std::to_string(gfx::uniformBlockSize(*d));
    return false;
  }
  // Uniforms are padded to whole 32-bit words in the buffer: 5 bytes occupy 8, 20 occupy 20. The
  // padding is consumed so that the next read starts in the right place, but only size bytes are
  // kept.
  const uint8_t* bytes = r.bytes((size_t(size) + 3) / 4 * 4);
  if (!r.ok()) return false;
  uniforms->assign(bytes, bytes + size);
  *kernel = k;
  return true;
}

namespace {

// A runtime program's children: their count, which must be the program's, then each shader.
bool readChildren(gfx::ByteReader& r, const ShaderImageLookup& images, uint32_t program,
                  std::vector<std::shared_ptr<const ShaderNode>>* out, const char* what, std::string* error,
                  int depth) {
  const uint32_t children = r.u32();
  const gfx::EffectDescriptor* d = gfx::findEffectDescriptor(program);
  // The count must equal the program's own, so the loop below is never driven by an arbitrary
  // number from the buffer. Both callers have looked up the program's descriptor before coming
  // here.
  if (!r.ok() || children != d->children.size()) {
    *error = std::string(what) + " has the wrong number of children";
    return false;
  }
  for (uint32_t i = 0; i < children; ++i) {
    std::shared_ptr<const ShaderNode> child;
    // A child sits one level below its owner. On failure out keeps the children read so far, and
    // the callers drop the whole node.
    if (!readShader(r, images, &child, error, depth + 1)) return false;
    out->push_back(std::move(child));
  }
  return true;
}

}  // namespace

// Builds one node from a kind word, a local matrix flag, the optional matrix and the kind's own
// payload, recursing for children. out is assigned only at the very end, so a failed read leaves
// it untouched.
bool readShader(gfx::ByteReader& r, const ShaderImageLookup& images, std::shared_ptr<const ShaderNode>* out,
                std::string* error, int depth) {
  // Tested before anything is read or allocated, which bounds the recursion whatever the buffer
  // holds. The deepest level accepted is kMaxEffectDepth - 1.
  if (depth >= int(gfx::cmd::kMaxEffectDepth)) {
    *error = "shaders nest too deeply";
    return false;
  }
  auto node = std::make_shared<ShaderNode>();
  uint32_t kind = r.u32(), hasLocal = r.u32();
  // The range is checked on the raw word, before the cast that the switch relies on.
  if (!r.ok() || kind < uint32_t(ShaderKind::kColor) || kind > gfx::cmd::kLastShaderKind || hasLocal > 1) {
    *error = "paint has an unknown shader";
    return false;
  }
  node->kind = ShaderKind(kind);
  if (hasLocal) {
    float m[9];
    r.floats(m, 9);
    if (!r.ok() || !finite(m, 9)) {
      *error = "shader local matrix is not finite";
      return false;
    }
    node->local = gfx::Matrix::makeAll(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
  }
  switch (node->kind) {
    case ShaderKind::kColor: {
      float c[4];
      r.floats(c, 4);
      if (!r.ok() || !finite(c, 4)) {
        *error = "shader colour is not finite";
        return false;
      }
      node->color = premul({c[0], c[1], c[2], c[3]});
      break;
    }
    case ShaderKind::kRuntime: {
      // The block comes before the children because the kernel it finds says how many children to
      // expect.
      if (!readEffectBlock(r, false, &node->kernel, &node->uniforms, error)) {
        if (error->empty()) *error = "runtime shader is truncated";
        return false;
      }
      if (!readChildren(r, images, node->kernel->id, &node->children, "runtime shader", error, depth)) return false;
      break;
    }
    case ShaderKind::kBlend: {
      const uint32_t mode = r.u32();
      if (!r.ok() || mode >= uint32_t(gfx::kBlendModeCount)) {
        *error = "blend shader has an unknown mode";
        return false;
      }
      node->mode = gfx::BlendMode(mode);
      // A blend always has two children, so the buffer carries no count. Their order is kept as
      // read.
      for (int i = 0; i < 2; ++i) {
        std::shared_ptr<const ShaderNode> child;
        if (!readShader(r, images, &child, error, depth + 1)) return false;
        node->children.push_back(std::move(child));
      }
      break;
    }
    case ShaderKind::kNoise: {
      const uint32_t type = r.u32();
      NoiseParams& n = node->noise;
      n.frequencyX = r.f32();
      n.frequencyY = r.f32();
      const uint32_t octaves = r.u32();
      n.seed = r.f32();
      const uint32_t tileW = r.u32(), tileH = r.u32();
      // Writing !(x >= 0) rejects NaN as well as negatives, and isfinite then catches infinity.
      // The tile limits keep the casts to int below from changing a value: 2147483647 passes,
      // 2147483648 does not.
      if (!r.ok() || type > 1 || octaves > gfx::cmd::kMaxNoiseOctaves || !(n.frequencyX >= 0) || !(n.frequencyY >= 0) ||
          !std::isfinite(n.frequencyX) || !std::isfinite(n.frequencyY) || !std::isfinite(n.seed) ||
          tileW > uint32_t(INT32_MAX) || tileH > uint32_t(INT32_MAX)) {
        *error = "noise shader is malformed";
        return false;
      }
      n.turbulence = type == 1;
      n.octaves = int(octaves);
      n.tileWidth = int(tileW);
      n.tileHeight = int(tileH);
      break;
    }
    case ShaderKind::kImage: {
      uint32_t handle = r.u32();
      Tile tx, ty;
      if (!readTile(r, &tx) || !readTile(r, &ty)) {
        *error = "image shader has an unknown tile mode";
        return false;
      }
      uint32_t filter = r.u32(), mipmap = r.u32(), cubic = r.u32();
      // B and C are present, and must be finite, even when cubic is 0, so the payload has one
      // fixed length.
      float B = r.f32(), C = r.f32();
      if (!r.ok() || filter > 1 || mipmap > 2 || cubic > 1 || !std::isfinite(B) || !std::isfinite(C)) {
        *error = "image shader has bad sampling";
        return false;
      }
      // An empty lookup is handled like an unknown handle, so an image node is never returned
      // without its image.
      node->image = images ? images(handle) : nullptr;
      if (!node->image) {
        *error = "image shader names unknown image handle " + std::to_string(handle);
        return false;
      }
      node->tile = tx;
      node->tileY = ty;
      node->sampling = {gfx::FilterMode(filter), gfx::MipmapMode(mipmap), cubic == 1, B, C};
      break;
    }
    // Kinds without a case above are read as gradients: tile mode, stop count, all colours, all
    // positions, then the geometry.
    default: {
      if (!readTile(r, &node->tile)) {
        *error = "gradient has an unknown tile mode";
        return false;
      }
      uint32_t n = r.u32();
      // Has to precede the resizes, so that a count from the buffer cannot ask for more than
      // kMaxGradientStops entries.
      if (!r.ok() || n < 2 || n > gfx::cmd::kMaxGradientStops) {
        *error = "gradient has a bad stop count";
        return false;
      }
      node->stops.resize(n);
      node->positions.resize(n);
      for (auto& s : node->stops) {
        float c[4];
        r.floats(c, 4);
        // Stops are stored as read, not premultiplied as the kColor shader's colour is.
        s = {c[0], c[1], c[2], c[3]};
      }
      r.floats(node->positions.data(), n);
      // How many geometry floats the kind carries, 6 for the kinds not named. The count also
      // decides how much is consumed, so a wrong one would misplace every later read.
      size_t g = node->kind == ShaderKind::kLinear   ? 4
                 : node->kind == ShaderKind::kRadial ? 3
                 : node->kind == ShaderKind::kSweep  ? 4
                                                     : 6;
      r.floats(node->geometry, g);
      // The stops are checked as one run of n * 4 floats, 12 for 3 stops, which needs a stop to
      // stay four packed floats.
      if (!r.ok() || !finite(node->positions.data(), n) || !finite(node->geometry, g) ||
          !finite(reinterpret_cast<const float*>(node->stops.data()), n * 4)) {
        *error = "gradient values are not finite";
        return false;
      }
      // Equal neighbours are allowed: 0, 0.5, 0.5, 1 passes, while 0, 0.6, 0.5 fails. The first
      // and last need not be 0 and 1.
      for (size_t i = 0; i < n; ++i)
        if (node->positions[i] < 0 || node->positions[i] > 1 || (i && node->positions[i] < node->positions[i - 1])) {
          *error = "gradient positions are not increasing in 0…1";
          return false;
        }
      break;
    }
  }
  *out = std::move(node);
  return true;
}

// Works as readShader does, with out assigned only on success. Nested filters and a runtime
// filter's shader children continue the same depth count, so a mixed tree cannot exceed the limit
// by changing kind.
bool readColorFilter(gfx::ByteReader& r, const ShaderImageLookup& images, std::shared_ptr<const ColorFilterNode>* out,
                     std::string* error, int depth) {
  if (depth >= int(gfx::cmd::kMaxEffectDepth)) {
    *error = "colour filters nest too deeply";
    return false;
  }
  auto node = std::make_shared<ColorFilterNode>();
  uint32_t kind = r.u32();
  if (!r.ok() || kind < uint32_t(ColorFilterKind::kMatrix) || kind > gfx::cmd::kLastColorFilterKind) {
    *error = "paint has an unknown colour filter";
    return false;
  }
  node->kind = ColorFilterKind(kind);
  switch (node->kind) {
    case ColorFilterKind::kMatrix:
      r.floats(node->matrix, 20);
      if (!r.ok() || !finite(node->matrix, 20)) {
        *error = "colour matrix is not finite";
        return false;
      }
      break;
    case ColorFilterKind::kBlend: {
      float c[4];
      r.floats(c, 4);
      uint32_t mode = r.u32();
      if (!r.ok() || !finite(c, 4) || mode >= uint32_t(gfx::kBlendModeCount)) {
        *error = "blend colour filter is malformed";
        return false;
      }
      node->color = premul({c[0], c[1], c[2], c[3]});
      node->mode = gfx::BlendMode(mode);
      break;
    }
    case ColorFilterKind::kCompose:
      // Both filters are required and outer comes first in the buffer. The first failure skips the
      // second read, its message already in error.
      if (!readColorFilter(r, images, &node->outer, error, depth + 1) ||
          !readColorFilter(r, images, &node->inner, error, depth + 1))
        return false;
      break;
    case ColorFilterKind::kLerp: {
      node->weight = r.f32();
      if (!r.ok() || !std::isfinite(node->weight)) {
        *error = "lerp colour filter is malformed";
        return false;
      }
      // Each side follows its own presence flag, outer first. A 0 leaves that pointer empty, so
      // users of a lerp node must accept a missing side.
      for (auto* f : {&node->outer, &node->inner}) {
        const uint32_t present = r.u32();
        if (!r.ok() || present > 1) {
          *error = "lerp colour filter is malformed";
          return false;
        }
        if (present && !readColorFilter(r, images, f, error, depth + 1)) return false;
      }
      break;
    }
    case ColorFilterKind::kSRGBToLinear:
    case ColorFilterKind::kLinearToSRGB: break;
    case ColorFilterKind::kRuntime: {
      const uint32_t id = r.u32(), size = r.u32();
      const gfx::EffectDescriptor* d = gfx::findEffectDescriptor(id);
      const effects::EffectKernel* k = effects::findEffectKernel(id);
      // The checks of readEffectBlock, but for the colorFilter entry and with one message for
      // every failure.
      if (!r.ok() || !d || !k || !k->colorFilter || size != gfx::uniformBlockSize(*d)) {
        *error = "runtime colour filter is malformed";
        return false;
      }
      const uint8_t* bytes = r.bytes((size_t(size) + 3) / 4 * 4);
      if (!r.ok()) {
        *error = "runtime colour filter is malformed";
        return false;
      }
      node->uniforms.assign(bytes, bytes + size);
      node->kernel = k;
      if (!readChildren(r, images, id, &node->children, "runtime colour filter", error, depth)) return false;
      // Contexts are made once, while decoding, and in child order, so childContexts[i] belongs to
      // children[i]. A child without a context fails the whole filter.
      for (const auto& child : node->children) {
        // Sampled at points of the child's own space, so the map is the identity.
        auto context = ShaderContext::make(*child, gfx::Matrix());
        if (!context) {
          *error = "runtime colour filter has a child that cannot be placed";
          return false;
        }
        node->childContexts.push_back(std::move(*context));
      }
      break;
    }
  }
  *out = std::move(node);
  return true;
}

}  // namespace tarvo::raster
