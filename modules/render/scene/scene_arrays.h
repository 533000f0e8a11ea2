// The four per-slot arrays that the realm script keeps in module memory and writes directly.
// Their layouts are the interface format between the script and the module.
#pragma once

#include <cstdint>

namespace tarvo::render::scene {

// Tree record: 32 bytes per slot, little-endian.
struct TreeRecord {
  std::int32_t parent;          // negative for a root
  std::uint32_t flags;          // TreeFlag bits
  std::int32_t operationCount;  // transform operations in the geometry record
  std::int32_t identity;        // changes when the slot is reused; negative when free
  std::int32_t firstChild;      // negative = none
  std::int32_t nextSibling;     // negative = none
  std::int32_t kind;            // NodeKind
  std::uint32_t paintFlags;
};
static_assert(sizeof(TreeRecord) == 32);

namespace tree_flag {
constexpr std::uint32_t kPositionRoot = 0x1;
constexpr std::uint32_t kPaintsOutside = 0x4;
constexpr std::uint32_t kClipsChildren = 0x8;
constexpr std::uint32_t kProjective = 0x10;
constexpr std::uint32_t kAlternativeFrame = 0x20;
constexpr std::uint32_t kRetainable = 0x40;
constexpr std::uint32_t kTransformGroup = 0x100;
constexpr std::uint32_t kMaskChild = 0x200;
constexpr std::uint32_t kChildrenNotContainedA = 0x400;
constexpr std::uint32_t kPaintedElsewhere = 0x1000;
constexpr std::uint32_t kChildrenNotContainedB = 0x2000;
constexpr std::uint32_t kMatrixNative = 0x4000;
constexpr std::uint32_t kStopNotContained = 0x8000;
constexpr std::uint32_t kMatrixFollowsExtentKey = 0x10000;
constexpr std::uint32_t kSkipContainment = 0x20000;
constexpr std::uint32_t kContainmentThroughMatrix = 0x40000;
// (flags & kMatrixComputable) == kTransformGroup: the native side may compute the matrix.
constexpr std::uint32_t kMatrixComputable = kTransformGroup | kPaintsOutside;
}  // namespace tree_flag

namespace paint_flag {
constexpr std::uint32_t kRadiusClassified = 0x10000000;
}

// Geometry record: 100 doubles per slot; indices of the doubles the native side uses.
namespace geometry {
constexpr int kDoubles = 100;
constexpr int kX = 0, kY = 1, kWidth = 2, kHeight = 3;
constexpr int kScrollX = 4, kScrollY = 5;
constexpr int kTranslateX = 6, kTranslateY = 7;
constexpr int kAnchorX = 8, kAnchorY = 9, kAnchorUnitX = 10, kAnchorUnitY = 11;
constexpr int kOperations = 12;  // four doubles per operation
constexpr int kOpacity = 36;
constexpr int kZ = 37;
constexpr int kSubtreeStamp = 38;
constexpr int kOwnStamp = 39;
constexpr int kMatrix = 40;  // nine doubles
constexpr int kAltX = 49, kAltY = 50, kAltWidth = 51, kAltHeight = 52;
constexpr int kContentStampA = 53;
constexpr int kCachedGeometryKey = 54;
constexpr int kContainedFlag = 55;
constexpr int kRadii = 56;  // top-left, top-right, bottom-right, bottom-left
constexpr int kBorderSmoothing = 60;
constexpr int kBorderWidths = 61;
constexpr int kGeometryStamp = 65;
constexpr int kFillSmoothing = 66;
constexpr int kContentZoom = 67;
constexpr int kStickyInset = 68;
constexpr int kContentStampB = 69;
constexpr int kBlurRadius = 98;
constexpr int kShadowAlpha = 99;
}  // namespace geometry

constexpr int kPaintFloats = 20;
constexpr int kMatrixDoubles = 9;

// Where the script's arrays are. No lengths: slots beyond them are the caller's limit.
struct SceneArrays {
  TreeRecord* tree = nullptr;
  double* geometry = nullptr;
  float* paint = nullptr;
  double* matrix = nullptr;

  bool installed() const { return tree != nullptr; }
  TreeRecord& node(std::int32_t slot) const { return tree[slot]; }
  double* geometryOf(std::int32_t slot) const {
    return geometry + static_cast<std::ptrdiff_t>(slot) * geometry::kDoubles;
  }
  double* matrixOf(std::int32_t slot) const { return matrix + static_cast<std::ptrdiff_t>(slot) * kMatrixDoubles; }
  float* paintOf(std::int32_t slot) const { return paint + static_cast<std::ptrdiff_t>(slot) * kPaintFloats; }
};

}  // namespace tarvo::render::scene
