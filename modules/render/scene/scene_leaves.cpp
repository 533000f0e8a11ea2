/*
 * Keeps per-slot tables of what scene nodes draw: images, pictures, inks, gradients, filters and
 * blenders. Each setter ignores a negative slot, grows its table to reach the slot and writes the
 * entry there; the image, picture, ink and gradient setters also report the change through
 * retainedChanged. Gradients and filters arrive in two steps: the numbers go into a shared input
 * buffer, then the setter decodes them, so a buffer must be filled and consumed before it is
 * filled for another node. Node sizes are copied from the scene arrays when an image or picture is
 * set and are not refreshed here afterwards.
 */
#include "scene/scene_leaves.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "gfx/canvas.h"
#include "gfx/color_filters.h"
#include "gfx/shaders.h"
#include "runtime/conversions.h"
#include "runtime/fatal.h"
#include "scene/pictures/retained_drawables.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

// Before the script installs its arrays no node has a size.
void nodeSize(const SceneArrays& scene, std::int32_t slot, double& width, double& height) {
  width = height = 0;
  if (!scene.installed()) return;
  const double* geo = scene.geometryOf(slot);
  const bool alternative = (scene.node(slot).flags & tree_flag::kAlternativeFrame) != 0;
  width = geo[alternative ? g::kAltWidth : g::kWidth];
  height = geo[alternative ? g::kAltHeight : g::kHeight];
}

}  // namespace

// Returns the entry for a slot, first lengthening the table with default entries: slot 5 in an
// empty table makes six. The slot must not be negative, which callers check first. Growing may
// move the entries, so a reference from an earlier call on the same table must not be kept.
template <typename T>
T& SceneLeaves::grow(std::vector<T>& table, std::int32_t slot) {
  if (slot >= kMaxLeafSlots) {
    const std::string message = "a leaf table cannot grow to slot " + std::to_string(slot) + " (at most " +
                                std::to_string(kMaxLeafSlots) + " records)";
    tarvo_native_fail(message.c_str());
  }
  if (static_cast<std::size_t>(slot) >= table.size()) table.resize(static_cast<std::size_t>(slot) + 1);
  return table[static_cast<std::size_t>(slot)];
}

// Plays the picture into a counting canvas and reports true only for exactly one draw that the
// canvas also finds foldable. An empty picture counts zero draws and does not fold.
bool pictureFolds(const gfx::Picture& picture) {
  const gfx::Rect cull = picture.cullRect();
  // The cull rectangle rounded out, held to a range every integer edge can take.
  const auto edge = [](float v, bool up) {
    const double limit = 1 << 30;
    // NaN would pass through the clamp, and converting it to int is undefined. Ordinary edges
    // round outwards: a left of -0.5 gives -1, a right of 10.2 gives 11.
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(up ? std::ceil(double{v}) : std::floor(double{v}), -limit, limit));
  };
  gfx::Canvas device(gfx::IRect::makeLTRB(edge(cull.left, false), edge(cull.top, false), edge(cull.right, true),
                                          edge(cull.bottom, true)));
  AlphaCanvas counting(&device, 1, true);
  picture.playback(&counting);
  return counting.drawCount() == 1 && counting.foldable();
}

// Replaces the whole image entry. A null image still leaves a valid entry that has the node's size
// but nothing to draw.
void SceneLeaves::setImage(const SceneArrays& scene, LeafServices& services, std::int32_t slot,
                           gfx::Ref<gfx::Image> image, const ImageLeafValues& v) {
  if (slot < 0) return;
  services.retainedChanged(slot);
  ImageLeaf& leaf = grow(images_, slot);
  leaf = ImageLeaf{};
  leaf.valid = true;
  nodeSize(scene, slot, leaf.width, leaf.height);
  if (!image) return;
  leaf.image = std::move(image);
  leaf.insetLeft = v.insetLeft, leaf.insetTop = v.insetTop, leaf.insetRight = v.insetRight;
  leaf.insetBottom = v.insetBottom;
  leaf.srcLeft = v.srcLeft, leaf.srcTop = v.srcTop, leaf.srcRight = v.srcRight, leaf.srcBottom = v.srcBottom;
  leaf.xOffset = v.xOffset, leaf.xShift = v.xShift, leaf.yOffset = v.yOffset, leaf.yShift = v.yShift;
  leaf.drawWidth = v.drawWidth, leaf.drawHeight = v.drawHeight;
  leaf.mipmap = v.mipmap != 0;
  leaf.samplingMode = v.samplingMode;
  leaf.alpha = v.alpha;
  leaf.cornerSmoothing = v.cornerSmoothing;
  if (v.tile != 0) {
    leaf.imageShader = gfx::ImageShader::make(leaf.image, gfx::TileMode::kRepeat, gfx::TileMode::kRepeat,
                                              gfx::SamplingOptions::linear());
  }
  // A negative alpha means no tint, while 0 still builds a filter. With kSrcIn the tint replaces
  // the image's colours and keeps its alpha as a mask.
  if (v.tintAlpha >= 0) {
    leaf.tint = gfx::BlendColorFilter::make(gfx::Color4f{v.tintRed, v.tintGreen, v.tintBlue, v.tintAlpha},
                                            gfx::BlendMode::kSrcIn);
  }
}

void SceneLeaves::setPicture(const SceneArrays& scene, LeafServices& services, std::int32_t slot,
                             gfx::Ref<gfx::Picture> picture, double contentTime, std::int32_t paintedCount) {
  if (slot < 0) return;
  services.retainedChanged(slot);
  PictureLeaf& leaf = grow(pictures_, slot);
  leaf.valid = true;
  nodeSize(scene, slot, leaf.width, leaf.height);
  leaf.picture = std::move(picture);  // the old reference goes after the new one is held
  leaf.fold = false;
  leaf.paintedCount = paintedCount;
  leaf.contentTime = contentTime;
  // Folding is tested only for a negative content time, once when the picture is stored, because
  // the test replays the whole picture.
  if (contentTime < 0 && leaf.picture) leaf.fold = pictureFolds(*leaf.picture);
}

void SceneLeaves::setInk(LeafServices& services, std::int32_t slot, std::int32_t sourceSlot, double key) {
  if (slot < 0) return;
  InkLeaf& leaf = grow(inks_, slot);
  // A NaN key never equals the stored one: it marks the node every time.
  if (leaf.sourceSlot != sourceSlot || !(leaf.key == key)) services.retainedChanged(slot);
  leaf.sourceSlot = sourceSlot;
  leaf.key = key;
}

// Hands out the buffer that setGradient reads, with room for n stops. It is enlarged but not
// shrunk here, so old values can remain past the stops in use. A later call may move it, so the
// pointer should be fetched again each time.
double* SceneLeaves::gradientInput(std::int32_t n) {
  if (n < 2) return nullptr;
  const std::int64_t needed = kGradientValues + std::int64_t{kGradientStopValues} * n;
  if (needed > std::int64_t{kGradientValues} + std::int64_t{kGradientStopValues} * kMaxLeafSlots) {
    tarvo_native_fail("a gradient input of more stops than a gradient can hold");
  }
  if (gradientInput_.size() < static_cast<std::size_t>(needed))
    gradientInput_.resize(static_cast<std::size_t>(needed), 0);
  return gradientInput_.data();
}

// Decodes the buffer into a fresh entry. Fewer than two stops, or a buffer too short for the
// count, leaves the old entry untouched and reports no change.
void SceneLeaves::setGradient(LeafServices& services, std::int32_t slot, std::int32_t stops) {
  if (slot < 0 || stops < 2) return;
  // Computed in 64 bits so that a huge stop count cannot overflow before the comparison with the
  // buffer size.
  const std::int64_t needed = kGradientValues + std::int64_t{kGradientStopValues} * stops;
  if (static_cast<std::int64_t>(gradientInput_.size()) < needed) return;
  services.retainedChanged(slot);
  GradientLeaf& leaf = grow(gradients_, slot);
  leaf = GradientLeaf{};
  const double* in = gradientInput_.data();
  leaf.kind = toInt32(in[0]);
  leaf.bandOrientation = toInt32(in[1]);
  leaf.bandStart = in[2];
  leaf.bandEnd = in[3];
  std::copy(in, in + kGradientValues, leaf.parameters.begin());
  leaf.tile = in[9] != 0;
  leaf.stopColors.reserve(static_cast<std::size_t>(stops));
  leaf.stopPositions.reserve(static_cast<std::size_t>(stops));
  for (std::int32_t k = 0; k < stops; ++k) {
    // Stops follow the fixed header values, each with four colour components and then its
    // position.
    const double* stop = in + kGradientValues + std::int64_t{kGradientStopValues} * k;
    leaf.stopColors.push_back({static_cast<float>(stop[0]), static_cast<float>(stop[1]), static_cast<float>(stop[2]),
                               static_cast<float>(stop[3])});
    leaf.stopPositions.push_back(stop[4]);
  }
}

void SceneLeaves::setFilter(std::int32_t slot, std::int32_t count) {
  if (slot < 0) return;
  // Clearing a slot the table has not reached needs no entry, so the table is not grown for it.
  if (static_cast<std::size_t>(slot) >= filters_.size() && count == 0) return;
  FilterLeaf& leaf = grow(filters_, slot);
  leaf = FilterLeaf{};
  // Entries beyond kFilterEntries are dropped.
  const std::int32_t n = std::min(count, kFilterEntries);
  for (std::int32_t i = 0; i < n; ++i) {
    const double* entry = filterInput_.data() + i * kFilterEntryValues;
    FilterOperation op;
    op.kind = toInt32(entry[0]);
    if (op.kind == 0) {
      op.value = entry[1];
      // A negative value marks the leaf as taking its blur radius from the node.
      if (op.value < 0) leaf.usesNodeBlurRadius = true;
    } else if (op.kind == 1) {
      for (int k = 0; k < 20; ++k) op.matrix[static_cast<std::size_t>(k)] = static_cast<float>(entry[1 + k]);
      // These are the constant terms of the four rows of a 4x5 colour matrix. A nonzero one can
      // colour even transparent pixels, so the result may reach past the drawn content.
      for (const int bias : {4, 9, 14, 19}) {
        if (op.matrix[static_cast<std::size_t>(bias)] != 0) leaf.unbounded = true;
      }
    }
    leaf.operations.push_back(op);
  }
}

void SceneLeaves::setBlend(std::int32_t slot, gfx::Ref<gfx::Blender> blender) {
  if (slot < 0) return;
  grow(blenders_, slot) = std::move(blender);
}

void SceneLeaves::drop(const SceneArrays& scene, LeafServices& services, std::int32_t slot) {
  if (slot < 0) return;
  services.dropInspectionEntries(slot);
  // The program is released only if the tree record already marks the slot as free, so the script
  // has to write the negative identity before calling this. The installed check comes first
  // because node() indexes the tree array.
  if (scene.installed() && scene.node(slot).identity < 0) services.releaseGlassProgram(slot);
  services.retainedChanged(slot);
  services.dropTextLeaf(slot);
  // Resetting in place releases the held image and picture while the tables keep their length.
  if (ImageLeaf* image = at(images_, slot)) *image = ImageLeaf{};
  if (PictureLeaf* picture = at(pictures_, slot)) *picture = PictureLeaf{};
}

}  // namespace tarvo::render::scene
