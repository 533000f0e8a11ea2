// The records of compositor hosts: where an image was taken (the canvas key), one recorded
// entry, one draw of a composite, the per-node binding the walk replays, the host itself, the
// global configuration, and the fixed blocks scripts read and write.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "gfx/image.h"
#include "gfx/matrix.h"
#include "gfx/picture.h"
#include "gfx/surface.h"
#include "scene/hosts/flatten_stage.h"
#include "scene/pictures/motion_cache.h"

namespace tarvo::render::scene {

// Where and how an image was taken.
struct CanvasKey {
  std::int32_t canvas = 0;
  gfx::Ref<gfx::Surface> surface;
  std::int32_t rootSlot = -1;
  std::vector<double> stamps;
  gfx::Matrix total;
  gfx::Matrix device;
  gfx::IRect clip{};
  double x = 0, y = 0;
  std::uint8_t valid = 0;
};

namespace host_entry_kind {
constexpr std::int32_t kPicture = 1, kScript = 2, kChild = 3;
}

namespace host_entry_flag {
constexpr std::int32_t kEntryCacheable = 1, kHostCacheable = 2, kForwarded = 4;
}

// Four doubles: left, top, right, bottom.
using HostRect = std::array<double, 4>;

struct HostEntry {
  std::int32_t kind = 0;
  std::int32_t node = -1;
  gfx::Ref<gfx::Picture> picture;
  gfx::Ref<gfx::Picture> forwarded;
  std::uint8_t hasRect = 0;
  HostRect rect{};
  std::int32_t flags = 0;
  gfx::Ref<gfx::Image> image;
  CanvasKey key;
  gfx::IRect deviceRect{};
  double bytes = 0, width = 0, height = 0, scale = 0;
  std::int32_t stable = 0;
};

namespace host_draw_kind {
constexpr std::int32_t kPicture = 1, kEntryImage = 2, kHostImage = 3, kChild = 4;
}

// One draw of a composite, in drawing order; the walk replays the committed list.
struct HostDrawRecord {
  std::int32_t kind = 0;
  std::int32_t node = 0;
  gfx::Ref<gfx::Picture> picture;
  gfx::Ref<gfx::Picture> forwarded;
  gfx::Ref<gfx::Image> image;
  gfx::IRect deviceRect{};
  HostRect rect{};
  // Image draws: the image's width, height and scale, and its bytes.
  std::array<double, 4> placement{};
  std::int32_t extra = 0;
};

constexpr int kFrameRecordDoubles = 45;

struct HostBinding {
  std::uint8_t valid = 0;
  std::uint8_t plain = 0;
  std::uint8_t sameTransform = 0;
  CanvasKey key;
  // Set at commit: the committed list was not made in mode 1.
  std::uint8_t keyChecked = 0;
  double expiry = std::numeric_limits<double>::infinity();
  std::int32_t state = 0;
  std::int32_t hostId = 0;
  std::int32_t listStamp = 0;
  std::array<double, kFrameRecordDoubles> committed{};
  std::array<double, kFrameRecordDoubles> latest{};
  std::vector<HostDrawRecord> draws;
  std::vector<MotionEntry> motion;
};

struct SettleState {
  std::uint8_t present = 0;
  std::array<double, 9> transform{};
  double opacity = 0;
  double pair[2] = {0, 0};
  std::uint8_t hadBounds = 0;
  HostRect bounds{};
};

struct Host {
  std::int32_t id = 0;
  std::int32_t node = -1;
  std::vector<HostEntry> entries;
  std::uint8_t sameTransform = 0;
  gfx::Ref<gfx::Image> image;
  CanvasKey imageKey;
  gfx::IRect deviceRect{};
  HostRect bounds{};
  double bytes = 0, width = 0, height = 0, scale = 0;
  std::int32_t stable = 0;
  std::uint8_t placementValid = 0;
  gfx::Matrix lastTotal, lastDevice;
  double lastX = 0, lastY = 0;
  double lastChange = -std::numeric_limits<double>::infinity();
  SettleState settle;
  std::uint8_t stageMatched = 0;
  std::uint8_t stageImage = 0;
  FlattenStage bakedStage;
  FlattenStage imageStage;
  std::uint8_t compositing = 0;
  std::uint8_t releasePending = 0;
  std::uint8_t stamped = 0;
  std::array<double, 5> stamps{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::quiet_NaN()};
  std::int32_t lastReasons = 0;
};

constexpr int kHostCounters = 36;

// One composite or prewarm under way; nested scopes chain through previous.
struct CompositeScope {
  Host* host = nullptr;
  std::int32_t flags = 0;
  std::int32_t node = -1;
  std::array<double, kHostCounters> counters{};
  CompositeScope* previous = nullptr;
  std::uint8_t previousCounting = 0, previousTracing = 0;
  std::function<void(std::int32_t entry)> paintChildren;
  std::function<bool(std::int32_t entry, double x, double y)> motionDraw;
};

struct HostConfig {
  std::int32_t warmUp = 0;
  double areaLimit = 0;
  double byteBudget = 0;
  double sizeLimit = 0;
  double quietTime = 0;
  double cacheCount = 0, cacheBytes = 0, stageBytes = 0;
  double frameBakedArea = 0;
  std::uint8_t counting = 0, tracing = 0;
  CompositeScope* scope = nullptr;
};

// Input block offsets (doubles).
namespace host_input {
constexpr int kX = 0, kY = 1, kViewportWidth = 2, kViewportHeight = 3, kFallbackScale = 4, kTime = 5, kFlags = 6,
              kNode = 7, kClipLeft = 8, kClipTop = 9, kClipRight = 10, kClipBottom = 11, kDoubles = 12;
}

namespace host_flag {
constexpr std::int32_t kChanged = 0x1, kForcePlacement = 0x2, kCacheReasons = 0x5C, kReasonClass = 0x20, kDirect = 0x80,
                       kNoHostCache = 0x100, kClampToViewport = 0x200, kNoCacheDraw = 0x400, kIgnoreQuiet = 0x800,
                       kBuildList = 0x1000, kCullEntries = 0x2000, kCounting = 0x4000, kTracing = 0x8000,
                       kPrewarm = 0x10000;
}

// Counter slots.
namespace host_counter {
constexpr int kEntryTooLarge = 8, kEntryOverBudget = 9, kEntryWaiting = 10, kEntryTaken = 11, kEntryDrawn = 12,
              kEntryCulled = 13, kChanged = 14, kNotDescribed = 15, kEntryForbids = 16, kOutOfViewport = 17,
              kOutOfLimits = 18, kOverBudget = 19, kWaiting = 20, kContinue = 21, kBaked = 22, kBakeFailed = 23,
              kDrawnFromImage = 24, kStageBaked = 25, kDrawnFromStage = 26, kStageReleasedMatched = 27,
              kStageReleasedChanged = 28, kEntryTakeTime = 29, kEntryDrawTime = 30, kBakeTime = 31, kImageDrawTime = 32,
              kPrewarmSeen = 33, kPrewarmTaken = 34, kPrewarmDrawn = 35;
}

}  // namespace tarvo::render::scene
