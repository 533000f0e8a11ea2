/*
 * Sizes and fills the vectors behind the frame tables and hands back raw pointers for the caller
 * to write through. Resizing keeps the values that still fit and gives new places a default,
 * except for the scroll drive records, which start over. A pointer from an earlier call may dangle
 * once the same table is resized, so it must be fetched again.
 */
#include "scene/frame/frame_tables.h"

#include <algorithm>

#include "runtime/conversions.h"

namespace tarvo::render::scene {
namespace {

// A negative count becomes 0 here; cast directly to an unsigned size it would turn into a huge
// allocation.
std::size_t sizeOf(std::int32_t count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

}  // namespace

int FrameTables::surfaceCount() const { return toInt32(config_[frame_config::kSurfaceCount]); }

// The mask by 31 keeps the shift defined for any group: group 33 gives 33 & 31 = 1, so it shares
// bit value 2 with group 1.
std::uint32_t FrameTables::presentBit(double group) { return 1u << (static_cast<std::uint32_t>(toInt32(group)) & 31u); }

std::uint8_t* FrameTables::resizeClasses(std::int32_t count) {
  // The class bytes first: a size memory cannot hold stops the module before anything changed.
  classes_.resize(sizeOf(count), 0);
  holdSlots_.resize(sizeOf(count), -1);
  dirty_.resize(sizeOf(count), 0);
  results_.resize(sizeOf(count), 0);
  return classes_.data();
}

double* FrameTables::resizeWatch(std::int32_t count) {
  watch_.resize(2 * sizeOf(count), 0.0);
  return watch_.data();
}

double* FrameTables::resizeScrollDrives(std::int32_t count) {
  // Assigning rather than resizing drops every old drive with its positions, while the state
  // doubles below survive for the indices that remain.
  drives_.assign(sizeOf(count), ScrollDrive{});
  driveState_.resize(2 * sizeOf(count), 0.0);
  return driveState_.data();
}

double* FrameTables::setScrollDrive(std::int32_t index, std::int32_t surface, std::int32_t node,
                                    std::int32_t horizontal, double start, double step, double offset,
                                    std::int32_t hold, std::int32_t count) {
  // The index is used as given, so it must lie below the count last passed to resizeScrollDrives.
  ScrollDrive& drive = drives_[static_cast<std::size_t>(index)];
  drive.surface = surface;
  drive.node = node;
  drive.horizontal = horizontal != 0 ? 1 : 0;
  drive.start = start;
  drive.step = step;
  drive.offset = offset;
  drive.hold = hold != 0 ? 1 : 0;
  drive.positions.resize(sizeOf(count), 0.0);
  return drive.positions.data();
}

std::int32_t* FrameTables::resizePortals(std::int32_t surface, std::int32_t count) {
  auto& list = portals_[static_cast<std::size_t>(surface)];
  list.resize(sizeOf(count), -1);
  return list.data();
}

void FrameTables::endPortal(std::int32_t portal) {
  // A portal ended twice is listed once: ending 5, 7, 5 leaves 5, 7.
  if (std::find(endedPortals_.begin(), endedPortals_.end(), portal) == endedPortals_.end())
    endedPortals_.push_back(portal);
}

std::int32_t* FrameTables::resizeHosted(std::int32_t portal, std::int32_t count) {
  // Zero removes the key itself, so hosted() no longer has an entry for this portal, and the
  // caller gets null.
  if (count == 0) {
    hosted_.erase(portal);
    return nullptr;
  }
  auto& list = hosted_[portal];
  list.resize(sizeOf(count), -1);
  return list.data();
}

}  // namespace tarvo::render::scene
