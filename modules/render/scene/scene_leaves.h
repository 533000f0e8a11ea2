// A scene node's own content beyond its box: per-slot image, picture, ink, gradient, filter and
// blend records that scripts fill through the leaf setters and node paint reads. Tables grow to
// the highest slot set and never shrink; a negative slot is ignored by every setter.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/effects.h"
#include "gfx/image.h"
#include "gfx/picture.h"
#include "gfx/ref_counted.h"
#include "scene/scene_arrays.h"

namespace tarvo::render::scene {

// The most records a leaf table grows to: a larger slot stops the module instead of asking for
// gigabytes of records.
constexpr std::int32_t kMaxLeafSlots = 1 << 22;

struct ImageLeaf {
  bool valid = false;
  double width = 0, height = 0;
  gfx::Ref<gfx::Image> image;
  double insetLeft = 0, insetTop = 0, insetRight = 0, insetBottom = 0;
  float srcLeft = 0, srcTop = 0, srcRight = 0, srcBottom = 0;
  double xOffset = 0, xShift = 0, yOffset = 0, yShift = 0;
  double drawWidth = 0, drawHeight = 0;
  bool mipmap = false;
  std::int32_t samplingMode = 0;  // 1 linear, 2 nearest, other automatic
  gfx::Ref<gfx::Shader> imageShader;
  gfx::Ref<gfx::ColorFilter> tint;
  float alpha = 1;
  double cornerSmoothing = -1;
};

struct PictureLeaf {
  bool valid = false;
  double width = 0, height = 0;
  gfx::Ref<gfx::Picture> picture;
  double contentTime = -1;  // negative: static content
  std::int32_t paintedCount = 0;
  bool fold = false;
};

struct InkLeaf {
  std::int32_t sourceSlot = -1;  // negative: no ink
  double key = 0;
};

constexpr int kGradientValues = 15;
constexpr int kGradientStopValues = 5;

struct GradientLeaf {
  std::int32_t kind = 0;
  std::int32_t bandOrientation = 0;
  double bandStart = 0, bandEnd = 0;
  std::array<double, kGradientValues> parameters{};
  bool tile = false;
  std::vector<std::array<float, 4>> stopColors;
  std::vector<double> stopPositions;
  bool cacheValid = false;
  double cachedX = 0, cachedY = 0, cachedWidth = 0, cachedHeight = 0;
  gfx::Ref<gfx::Shader> cachedShader;
};

struct FilterOperation {
  std::int32_t kind = 0;  // 0 blur, 1 colour matrix, others kept as given
  double value = 0;       // blur sigma (negative: the node's blur radius)
  std::array<float, 20> matrix{};
};

constexpr int kFilterEntries = 8;
constexpr int kFilterEntryValues = 21;

struct FilterLeaf {
  std::vector<FilterOperation> operations;
  bool unbounded = false;
  bool usesNodeBlurRadius = false;
  bool cacheValid = false;
  double cachedRadius = 0;
  gfx::Ref<gfx::ImageFilter> cachedFilter;
};

// The arguments of the image setter after the slot and the image.
struct ImageLeafValues {
  double insetLeft = 0, insetTop = 0, insetRight = 0, insetBottom = 0;
  float srcLeft = 0, srcTop = 0, srcRight = 0, srcBottom = 0;
  double xOffset = 0, xShift = 0, yOffset = 0, yShift = 0;
  double drawWidth = 0, drawHeight = 0;
  std::int32_t tile = 0, mipmap = 0;
  float tintRed = 0, tintGreen = 0, tintBlue = 0, tintAlpha = -1;
  float alpha = 1;
  double cornerSmoothing = -1;
  std::int32_t samplingMode = 0;
};

// What the leaves ask of the rest of the module when they change or are dropped.
class LeafServices {
 public:
  virtual ~LeafServices() = default;
  // Marks the node's retained content changed.
  virtual void retainedChanged(std::int32_t slot) = 0;
  // Drop: the node's draw inspection entries go (the others keep their order).
  virtual void dropInspectionEntries(std::int32_t) {}
  // Drop of a freed node: its glass program is released and its table entry emptied.
  virtual void releaseGlassProgram(std::int32_t) {}
  // Drop: the node's text leaf is reset and its raster returned to the text raster budget.
  virtual void dropTextLeaf(std::int32_t) {}
};

// Counts the draws of a picture played once: true when it made exactly one draw and that draw
// can take a parent's opacity in its paint.
bool pictureFolds(const gfx::Picture& picture);

class SceneLeaves {
 public:
  void setImage(const SceneArrays& scene, LeafServices& services, std::int32_t slot, gfx::Ref<gfx::Image> image,
                const ImageLeafValues& values);
  void setPicture(const SceneArrays& scene, LeafServices& services, std::int32_t slot, gfx::Ref<gfx::Picture> picture,
                  double contentTime, std::int32_t paintedCount);
  void setInk(LeafServices& services, std::int32_t slot, std::int32_t sourceSlot, double key);
  // Null for n < 2; else at least 15 + 5n values (never shrinks; new values 0).
  double* gradientInput(std::int32_t n);
  std::size_t gradientInputSize() const { return gradientInput_.size(); }
  void setGradient(LeafServices& services, std::int32_t slot, std::int32_t stops);
  // Eight entries of 21 values.
  double* filterInput() { return filterInput_.data(); }
  void setFilter(std::int32_t slot, std::int32_t count);
  void setBlend(std::int32_t slot, gfx::Ref<gfx::Blender> blender);
  void drop(const SceneArrays& scene, LeafServices& services, std::int32_t slot);

  // The slot's record, or null beyond the table (or for a negative slot).
  const ImageLeaf* image(std::int32_t slot) const { return at(images_, slot); }
  const PictureLeaf* picture(std::int32_t slot) const { return at(pictures_, slot); }
  const InkLeaf* ink(std::int32_t slot) const { return at(inks_, slot); }
  GradientLeaf* gradient(std::int32_t slot) { return at(gradients_, slot); }
  FilterLeaf* filter(std::int32_t slot) { return at(filters_, slot); }
  gfx::Blender* blender(std::int32_t slot) const {
    const gfx::Ref<gfx::Blender>* b = at(blenders_, slot);
    return b != nullptr ? b->get() : nullptr;
  }
  // The sigmas of the blur operations of the node's filter leaf, in order (a negative one
  // stands for the node's blur radius).
  void blurSigmas(std::int32_t slot, std::vector<double>& sigmas) {
    if (const FilterLeaf* f = filter(slot)) {
      for (const FilterOperation& op : f->operations)
        if (op.kind == 0) sigmas.push_back(op.value);
    }
  }
  // The node has a filter leaf with at least one operation.
  bool hasFilterOperations(std::int32_t slot) {
    const FilterLeaf* f = filter(slot);
    return f != nullptr && !f->operations.empty();
  }
  bool hasInk(std::int32_t slot) const {
    const InkLeaf* i = ink(slot);
    return i != nullptr && i->sourceSlot >= 0;
  }
  std::size_t imageCount() const { return images_.size(); }
  std::size_t pictureCount() const { return pictures_.size(); }

 private:
  template <typename T>
  static T* at(std::vector<T>& table, std::int32_t slot) {
    return slot >= 0 && static_cast<std::size_t>(slot) < table.size() ? &table[static_cast<std::size_t>(slot)]
                                                                      : nullptr;
  }
  template <typename T>
  static const T* at(const std::vector<T>& table, std::int32_t slot) {
    return slot >= 0 && static_cast<std::size_t>(slot) < table.size() ? &table[static_cast<std::size_t>(slot)]
                                                                      : nullptr;
  }
  // Grows the table to slot + 1 records (fatal past kMaxLeafSlots) and returns the record.
  template <typename T>
  static T& grow(std::vector<T>& table, std::int32_t slot);

  std::vector<ImageLeaf> images_;
  std::vector<PictureLeaf> pictures_;
  std::vector<InkLeaf> inks_;
  std::vector<GradientLeaf> gradients_;
  std::vector<FilterLeaf> filters_;
  std::vector<gfx::Ref<gfx::Blender>> blenders_;
  std::vector<double> gradientInput_;
  std::array<double, kFilterEntries * kFilterEntryValues> filterInput_{};
};

}  // namespace tarvo::render::scene
