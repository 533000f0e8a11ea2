// Text leaves: per node slot, a laid-out paragraph the script handed over with where the walk
// draws it, an optional raster of it, an overlay picture, the nodes painted with it and the
// picture a text visit recorded. Module-wide counters account the rasters and the recordings.
#pragma once

#include "gfx/canvas.h"
#include "gfx/image.h"
#include "gfx/picture.h"
#include "gfx/ref_counted.h"
#include "scene/scene_arrays.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarvo::render::media {

namespace text_flag {
constexpr std::int32_t kClip = 1;
constexpr std::int32_t kRaster = 2;
constexpr std::int32_t kAncestorOffsets = 4;
constexpr std::int32_t kWalkExcluded = 8;
}  // namespace text_flag

// Live count, live bytes, created, released.
using RasterCounters = std::array<double, 4>;
// Live recordings, live recording bytes, recordings stored, key hits, recordings released,
// visits made.
using VisitStatistics = std::array<double, 6>;

struct TextRaster {
  gfx::Ref<gfx::Image> image;
  double bytes = 0;
};

// A picture a text visit recorded, with the key of the drawing state it was recorded under.
class TextVisitRecording : public gfx::RefCounted {
 public:
  TextVisitRecording(std::vector<double> key, gfx::Ref<gfx::Picture> picture,
                     std::shared_ptr<VisitStatistics> statistics);
  ~TextVisitRecording();
  const std::vector<double>& key() const { return key_; }
  const gfx::Picture* picture() const { return picture_.get(); }

 private:
  std::vector<double> key_;
  gfx::Ref<gfx::Picture> picture_;
  double bytes_ = 0;
  std::shared_ptr<VisitStatistics> statistics_;
};

struct TextLeaf {
  bool present = false;
  double nodeWidth = 0, nodeHeight = 0;
  std::uint32_t paragraph = 0;  // not owned: the script keeps it alive while the leaf uses it
  double rasterScale = 0, walkKey = 0;
  double boxX = 0, boxY = 0;
  double textX = 0, textXAdjust = 0, textY = 0;
  std::int32_t topSlot = -1;
  double topStamp = -1.0;
  double offsetX = 0, offsetY = 0;
  bool transformed = false;
  bool clip = false;
  bool walkExcluded = false;
  double boxWidth = 0, boxHeight = 0;
  gfx::Ref<gfx::Picture> overlay;
  std::unique_ptr<TextRaster> raster;
  gfx::Ref<TextVisitRecording> visit;  // its key is the leaf's visit key
  std::vector<std::int32_t> attachments;
  bool boundsCached = false;
  std::array<float, 4> bounds{};
};

// The eleven numbers of a set, in argument order.
struct TextLeafValues {
  double paragraph = 0, rasterScale = 0, walkKey = 0, boxX = 0, boxY = 0, textX = 0, textXAdjust = 0, textY = 0,
         boxWidth = 0, boxHeight = 0, overlay = 0;
};

// What the leaves ask of the rest of the module.
class TextLeafServices {
 public:
  virtual ~TextLeafServices() = default;
  // Marks the node's retained content changed.
  virtual void retainedChanged(std::int32_t slot) = 0;
  // The picture a handle names (the caller's reference-counted object), or null for 0.
  virtual gfx::Picture* pictureOf(std::uint32_t handle) = 0;
  // A raster of the paragraph: an image of width × height, cleared to transparent, drawn at
  // `scale` with the paragraph painted at (x, y) with pixel scale 1 and the overlay (if any)
  // drawn at the same point. Null when no surface or snapshot could be made. Painting the
  // paragraph is node paint's text branch; until it is installed no raster can be made.
  virtual gfx::Ref<gfx::Image> rasterize(std::uint32_t paragraph, double scale, std::int32_t width, std::int32_t height,
                                         double x, double y, const gfx::Picture* overlay) = 0;
};

class TextLeafStore {
 public:
  TextLeafStore() : statistics_(std::make_shared<VisitStatistics>()) {}
  ~TextLeafStore();

  // Grows to `count` records (never shrinks).
  void resize(std::size_t count);
  std::size_t size() const { return leaves_.size(); }
  TextLeaf& leaf(std::size_t slot) { return leaves_[slot]; }
  const TextLeaf& leaf(std::size_t slot) const { return leaves_[slot]; }

  // The set export: fills the slot's leaf and returns its attachment list (`count` entries of
  // −1 for the script to fill), or null for a negative slot.
  std::int32_t* setText(const scene::SceneArrays& scene, TextLeafServices& services, std::int32_t slot,
                        std::int32_t flags, std::int32_t attachmentCount, const TextLeafValues& values);
  // Resets a slot's leaf in place, releasing what it holds.
  void drop(std::int32_t slot);

  // A text visit starts: counts it and returns the slot's stored recording when its key equals
  // `key` (values equal, NaNs equal to NaNs), counting a key hit; else null.
  gfx::Ref<TextVisitRecording> beginVisit(std::int32_t slot, const std::vector<double>& key);
  // A visit without a stored recording finished recording `picture` under `key`: the new
  // recording, stored on the slot's leaf when the node is still the one the visit was made for.
  gfx::Ref<TextVisitRecording> storeVisit(std::int32_t slot, bool sameNode, std::vector<double> key,
                                          gfx::Ref<gfx::Picture> picture);

  const RasterCounters& rasterCounters() const { return counters_; }
  const VisitStatistics& visitStatistics() const { return *statistics_; }

 private:
  void releaseRaster(TextLeaf& leaf);
  void clear(TextLeaf& leaf);
  std::vector<TextLeaf> leaves_;
  RasterCounters counters_{};
  std::shared_ptr<VisitStatistics> statistics_;
};

// Draws a visit's picture: save, concatenate the visit's matrix, translate by (x, y), draw,
// restore to the saved depth.
void drawVisit(gfx::Canvas& canvas, const gfx::Matrix& matrix, double x, double y, const TextVisitRecording& visit);

// The ancestor offsets of a node: sums of x and y up to the top, `transformed` up to and
// including the nearest position root, the topmost ancestor and its change stamp.
struct AncestorOffsets {
  double x = 0, y = 0;
  bool transformed = false;
  std::int32_t topSlot = -1;
  double topStamp = -1.0;
};
AncestorOffsets ancestorOffsets(const scene::SceneArrays& scene, std::int32_t slot);

}  // namespace tarvo::render::media
