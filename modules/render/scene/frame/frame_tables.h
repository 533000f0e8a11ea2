// The tables through which the realm script and the frame driver exchange a frame: the
// configuration block, the eight surface records, the per-entry class lists, the watch list,
// the scroll drives, the portal lists and the current-surface word.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tarvo::render::scene {

constexpr int kFrameConfigDoubles = 40;
// Stride of the surface records, which lie end to end in one array: record 2 starts at double 80,
// so its kScale is double 91.
constexpr int kSurfaceDoubles = 40;
constexpr int kFrameSurfaces = 8;

// Double indices of the configuration block that the native side reads or writes.
namespace frame_config {
// These numbers are positions in a block handed out as a bare pointer, so renumbering one must be
// matched by everything that reads or writes the block by index. All must stay below
// kFrameConfigDoubles.
constexpr int kArmed = 0, kSurfaceCount = 1, kSceneTimeLimit = 2, kFrameTimeLimit = 3, kInFlightLimit = 4;
constexpr int kSizeClassCounter = 5, kGeometryCounter = 6, kExtentParameter = 7, kExtentClock = 8;
constexpr int kContentTime = 9, kExtentMode = 10, kResizeThreshold = 11, kGlassSecondTime = 12;
constexpr int kDamageThreshold = 13, kPaintStages = 14, kFrames = 15, kAnimStepTally = 16, kPreparedTally = 17;
constexpr int kSubmitted = 18, kResubmits = 19, kInFlightStops = 20, kFailedLayoutSurface = 21;
constexpr int kRefusedPresents = 22, kPresented = 23, kNativeLayoutPasses = 24, kClearedOnPresent = 25;
constexpr int kAnimationTime = 26, kLayoutBail = 27, kSceneTimeOffset = 28, kClockOrigin = 29, kClockBase = 30;
constexpr int kClockRate = 31, kPresentLead = 32, kDriveTimeShift = 33, kSceneTime = 34, kWatchStopped = 35;
constexpr int kProgramCheck = 36, kDriveRanOut = 37;
}  // namespace frame_config

// Double indices of a surface record.
namespace frame_surface {
// Offsets within one record, to be added to the pointer surface() returns. Index 39 is the last
// that fits; a 40 would land on the next record's kRoot. 16, 23, 33, 34 and 36 have no name here.
constexpr int kRoot = 0, kLayoutRoot = 1, kLayoutWidth = 2, kLayoutHeight = 3, kLayoutDirection = 4;
constexpr int kCanvas = 5, kGlassProgram = 6, kAccumulator = 7, kGlassTime = 8, kPixelWidth = 9;
constexpr int kPixelHeight = 10, kScale = 11, kOriginX = 12, kOriginY = 13, kWalkFlags = 14, kSurfaceId = 15;
constexpr int kPresentGroup = 17, kAppearance = 18, kForceFull = 19, kNeedsPaint = 20, kLayoutRequested = 21;
constexpr int kAnimated = 22, kPainted = 24, kLastPresentTime = 25, kCommitted = 26, kMotion = 27;
constexpr int kPresentedCount = 28, kPaintStage = 29, kHostContinues = 30, kWalks = 31, kRepaintTime = 32;
constexpr int kRepaintArmed = 35, kStopTime = 37, kHandOverTime = 38, kPaintedFlag = 39;
}  // namespace frame_surface

// One scroll drive as setScrollDrive fills it. The -1 surface and node mark a drive that was sized
// but not set yet, and both flags are stored as 0 or 1 whatever non-zero value came in.
struct ScrollDrive {
  std::int32_t surface = -1;
  std::int32_t node = -1;
  std::uint8_t horizontal = 0;
  double start = 0;
  double step = 0;
  double offset = 0;
  std::uint8_t hold = 0;
  // Sized by setScrollDrive, which returns a pointer to it for the caller to fill; the values are
  // therefore not final when that call returns.
  std::vector<double> positions;
};

// Owns all the storage and lends out pointers into it. The configuration and surface blocks are
// fixed arrays, so their pointers hold as long as the object stays in place; the other tables are
// vectors whose pointers last only until the next resize.
class FrameTables {
 public:
  double* config() { return config_.data(); }
  double* surfaces() { return surfaces_.data(); }
  // The index is not checked and must be 0 to 7.
  double* surface(int index) { return surfaces_.data() + index * kSurfaceDoubles; }
  std::int32_t currentSurface() const { return currentSurface_; }
  void setCurrentSurface(std::int32_t index) { currentSurface_ = index; }

  // The surface count of the configuration, as the driver reads it (0 to 8 in use).
  int surfaceCount() const;
  // The surface's bit in the present mask.
  static std::uint32_t presentBit(double group);

  // Sizes four parallel lists together, so one entry index is valid in all of them. Only the class
  // pointer is returned; the other three must be fetched after this call, since it may move them.
  std::uint8_t* resizeClasses(std::int32_t count);
  std::int32_t* holdSlots() { return holdSlots_.data(); }
  std::uint8_t* dirty() { return dirty_.data(); }
  std::uint8_t* classes() { return classes_.data(); }
  std::uint8_t* results() { return results_.data(); }
  std::size_t entryCount() const { return classes_.size(); }

  double* resizeWatch(std::int32_t count);
  double* watch() { return watch_.data(); }
  // The count passed to resizeWatch, recovered from the length: 3 pairs are stored as 6 doubles.
  std::size_t watchPairs() const { return watch_.size() / 2; }

  // Must come before setScrollDrive, which fills places made here. The pointer returned is to the
  // state doubles, two for each drive, not to the drives.
  double* resizeScrollDrives(std::int32_t count);
  double* setScrollDrive(std::int32_t index, std::int32_t surface, std::int32_t node, std::int32_t horizontal,
                         double start, double step, double offset, std::int32_t hold, std::int32_t count);
  const std::vector<ScrollDrive>& scrollDrives() const { return drives_; }
  double* driveState() { return driveState_.data(); }

  std::int32_t* resizePortals(std::int32_t surface, std::int32_t count);
  const std::vector<std::int32_t>& portals(int surface) const { return portals_[static_cast<std::size_t>(surface)]; }
  void endPortal(std::int32_t portal);
  // Mutable so that the reader can empty the list after handling it; until an id is removed,
  // ending that portal again adds nothing.
  std::vector<std::int32_t>& endedPortals() { return endedPortals_; }
  std::int32_t* resizeHosted(std::int32_t portal, std::int32_t count);
  const std::unordered_map<std::int32_t, std::vector<std::int32_t>>& hosted() const { return hosted_; }

 private:
  // Zero-filled at the start, so the surface count reads as 0 until it is written.
  std::array<double, kFrameConfigDoubles> config_{};
  std::array<double, kFrameSurfaces * kSurfaceDoubles> surfaces_{};
  // -1 until setCurrentSurface is first called.
  std::int32_t currentSurface_ = -1;
  std::vector<std::uint8_t> classes_;
  // New entries start at -1, unlike the zeros in the lists beside it, because 0 could be a real
  // slot.
  std::vector<std::int32_t> holdSlots_;
  std::vector<std::uint8_t> dirty_;
  std::vector<std::uint8_t> results_;
  std::vector<double> watch_;
  std::vector<ScrollDrive> drives_;
  std::vector<double> driveState_;
  std::array<std::vector<std::int32_t>, kFrameSurfaces> portals_;
  std::vector<std::int32_t> endedPortals_;
  // Keyed by portal. Adding another portal does not move an existing list, so a pointer from
  // resizeHosted holds until that same portal is resized or removed.
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> hosted_;
};

}  // namespace tarvo::render::scene
