/*
 * Keeps one leaf per node slot and accounts for what the leaves hold. setText fills a leaf from
 * the scene arrays and the passed values, asking the services for the overlay and, when flagged, a
 * raster; it grows the store as needed. A text visit calls beginVisit first and, on null, hands
 * the picture it recorded to storeVisit, where it replaces the leaf's previous recording. Raster
 * counters belong to the store, while recordings share ownership of the visit statistics, so a
 * recording that outlives the store can still count itself out.
 */
#include "media/text/text_leaves.h"

#include "runtime/conversions.h"

#include <cmath>
#include <limits>

namespace tarvo::render::media {

namespace g = scene::geometry;

TextVisitRecording::TextVisitRecording(std::vector<double> key, gfx::Ref<gfx::Picture> picture,
                                       std::shared_ptr<VisitStatistics> statistics)
    : key_(std::move(key)), picture_(std::move(picture)), statistics_(std::move(statistics)) {
  // The size is read once and kept, so the destructor subtracts exactly what was added here. A
  // null picture counts as a recording of 0 bytes.
  bytes_ = picture_ ? double(picture_->approximateBytesUsed()) : 0;
  VisitStatistics& s = *statistics_;
  s[0] += 1;
  s[1] += bytes_;
  s[2] += 1;
}

TextVisitRecording::~TextVisitRecording() {
  VisitStatistics& s = *statistics_;
  s[0] -= 1;
  s[1] -= bytes_;
  s[4] += 1;
}

TextLeafStore::~TextLeafStore() {
  for (TextLeaf& leaf : leaves_) clear(leaf);
}

void TextLeafStore::resize(std::size_t count) {
  // Growing can move the leaves, so a TextLeaf reference taken before this call must not be used
  // after it.
  if (count > leaves_.size()) leaves_.resize(count);
}

void TextLeafStore::releaseRaster(TextLeaf& leaf) {
  if (!leaf.raster) return;
  counters_[0] -= 1;
  counters_[1] -= leaf.raster->bytes;
  counters_[3] += 1;
  leaf.raster.reset();
}

void TextLeafStore::clear(TextLeaf& leaf) {
  // Swapping with an empty vector frees the storage, which clear() would keep. The pointer setText
  // returned for this leaf dangles from here on.
  std::vector<std::int32_t>().swap(leaf.attachments);
  leaf.visit = nullptr;
  releaseRaster(leaf);
  leaf.overlay = nullptr;
  // The raster has to be released before this assignment, which would destroy it without adjusting
  // the counters.
  leaf = TextLeaf{};
}

void TextLeafStore::drop(std::int32_t slot) {
  if (slot < 0 || std::size_t(slot) >= leaves_.size()) return;
  clear(leaves_[std::size_t(slot)]);
}

AncestorOffsets ancestorOffsets(const scene::SceneArrays& scene, std::int32_t slot) {
  AncestorOffsets o;
  bool pastRoot = false;
  // The sums include the node's own position: x = 5 under a parent at 10 and a top at 0 gives 15.
  // topSlot and topStamp are overwritten at each step, so the last ancestor wins; a negative slot
  // leaves the defaults.
  for (std::int32_t at = slot; at >= 0; at = scene.node(at).parent) {
    const double* geo = scene.geometryOf(at);
    o.x += geo[g::kX];
    o.y += geo[g::kY];
    const std::uint32_t flags = scene.node(at).flags;
    if (!pastRoot) {
      if (geo[g::kContentZoom] != 0) o.transformed = true;
      if ((flags & scene::tree_flag::kProjective) != 0) {
        const double* m = geo + g::kMatrix;
        if (m[0] != 1 || m[1] != 0 || m[3] != 0 || m[4] != 1) o.transformed = true;
      }
      // Set only after this node's own checks, so the position root still counts towards
      // transformed while its ancestors add offsets alone.
      if ((flags & scene::tree_flag::kPositionRoot) != 0) pastRoot = true;
    }
    o.topSlot = at;
    o.topStamp = geo[g::kGeometryStamp];
  }
  return o;
}

namespace {

// Nearest integer, halves away from zero, saturated to the 32-bit signed range.
std::int32_t nearestInt(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The limits are compared as doubles before the cast, because converting an out-of-range double
  // to an integer is undefined. 2.5 gives 3, -2.5 gives -3 and 1e12 gives 2147483647.
  if (r >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return std::int32_t(r);
}

bool keysEqual(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // NaN never compares equal to itself, so without the second test a key holding one could never
    // hit.
    if (a[i] != b[i] && !(std::isnan(a[i]) && std::isnan(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::int32_t* TextLeafStore::setText(const scene::SceneArrays& scene, TextLeafServices& services, std::int32_t slot,
                                     std::int32_t flags, std::int32_t attachmentCount, const TextLeafValues& v) {
  if (slot < 0) return nullptr;
  services.retainedChanged(slot);
  if (std::size_t(slot) >= leaves_.size()) resize(std::size_t(slot) + 1);
  TextLeaf& leaf = leaves_[std::size_t(slot)];
  leaf.present = true;
  const double* geo = scene.geometryOf(slot);
  const bool alternative = (scene.node(slot).flags & scene::tree_flag::kAlternativeFrame) != 0;
  leaf.nodeWidth = geo[alternative ? g::kAltWidth : g::kWidth];
  leaf.nodeHeight = geo[alternative ? g::kAltHeight : g::kHeight];
  leaf.paragraph = toHandle(v.paragraph);
  leaf.rasterScale = v.rasterScale;
  leaf.walkKey = v.walkKey;
  leaf.boxX = v.boxX;
  leaf.boxY = v.boxY;
  leaf.textX = v.textX;
  leaf.textXAdjust = v.textXAdjust;
  leaf.textY = v.textY;
  if ((flags & text_flag::kAncestorOffsets) != 0) {
    const AncestorOffsets o = ancestorOffsets(scene, slot);
    leaf.offsetX = o.x;
    leaf.offsetY = o.y;
    leaf.transformed = o.transformed;
    leaf.topSlot = o.topSlot;
    leaf.topStamp = o.topStamp;
  } else {
    // Without the flag only the top slot and stamp are reset; offsetX, offsetY and transformed
    // keep the values of an earlier set.
    leaf.topSlot = -1;
    leaf.topStamp = -1.0;
  }
  leaf.boxWidth = v.boxWidth;
  leaf.boxHeight = v.boxHeight;
  leaf.clip = (flags & text_flag::kClip) != 0;
  leaf.walkExcluded = (flags & text_flag::kWalkExcluded) != 0;
  // The new overlay is taken before the old one goes, so setting the same picture keeps it.
  leaf.overlay = gfx::Ref<gfx::Picture>::retain(services.pictureOf(toHandle(v.overlay)));
  // The old raster goes on every set, even when no new one is asked for or making one fails.
  releaseRaster(leaf);
  if ((flags & text_flag::kRaster) != 0 && leaf.paragraph != 0) {
    // A scale of 2 and a box of 100.3 by 20 give 201 by 40 pixels, accounted below as 201 * 40 * 4
    // = 32160 bytes.
    const std::int32_t width = nearestInt(leaf.rasterScale * leaf.boxWidth);
    const std::int32_t height = nearestInt(leaf.rasterScale * leaf.boxHeight);
    gfx::Ref<gfx::Image> image;
    if (width > 0 && height > 0) {
      image = services.rasterize(leaf.paragraph, leaf.rasterScale, width, height, leaf.textX + leaf.textXAdjust,
                                 leaf.textY, leaf.overlay.get());
    }
    // An empty or oversized box, or a surface that could not be made, leaves no raster.
    if (image) {
      leaf.raster = std::make_unique<TextRaster>();
      leaf.raster->image = std::move(image);
      leaf.raster->bytes = double(width) * double(height) * 4;
      counters_[0] += 1;
      counters_[1] += leaf.raster->bytes;
      counters_[2] += 1;
    }
  }
  // A negative count is treated as 0. The returned pointer may then be null too, so null does not
  // prove that the slot was negative.
  leaf.attachments.assign(std::size_t(std::max(attachmentCount, 0)), -1);
  leaf.boundsCached = false;
  return leaf.attachments.data();
}

gfx::Ref<TextVisitRecording> TextLeafStore::beginVisit(std::int32_t slot, const std::vector<double>& key) {
  (*statistics_)[5] += 1;
  if (slot < 0 || std::size_t(slot) >= leaves_.size()) return nullptr;
  const TextLeaf& leaf = leaves_[std::size_t(slot)];
  if (!leaf.visit || !keysEqual(leaf.visit->key(), key)) return nullptr;
  (*statistics_)[3] += 1;
  return leaf.visit;
}

gfx::Ref<TextVisitRecording> TextLeafStore::storeVisit(std::int32_t slot, bool sameNode, std::vector<double> key,
                                                       gfx::Ref<gfx::Picture> picture) {
  auto recording =
      gfx::Ref<TextVisitRecording>::adopt(new TextVisitRecording(std::move(key), std::move(picture), statistics_));
  // Otherwise the recording belongs to the caller alone, though it has already been counted as
  // stored.
  if (sameNode && slot >= 0) {
    if (std::size_t(slot) >= leaves_.size()) resize(std::size_t(slot) + 1);
    leaves_[std::size_t(slot)].visit = recording;
  }
  return recording;
}

void drawVisit(gfx::Canvas& canvas, const gfx::Matrix& matrix, double x, double y, const TextVisitRecording& visit) {
  const int depth = canvas.save();
  canvas.concat(matrix);
  canvas.translate(float(x), float(y));
  canvas.drawPicture(visit.picture());
  canvas.restoreToCount(depth);
}

}  // namespace tarvo::render::media
