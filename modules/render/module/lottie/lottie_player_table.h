// The Lottie entry table (module build): its layout, the function type of each of its eleven
// entries as the module calls them, and the table of the player this system ships, whose
// entries serve the native player behind the gfx_lottie_* imports. The script classes reach an
// animation only through the installed table; an entry of another type stops the module.
#pragma once

#include <cstdint>

namespace tarvo::render::lottie_abi {

// version, revision, then the eleven function-table indices in table order.
struct SkottieAbiTable {
  std::uint32_t version, revision;
  std::uint32_t buildManagedAnimation, releaseAnimation, renderAnimation, seekAnimation, animationTiming, animationSize,
      animationVersion, animationProperties, setAnimationProperty, animationSlot, animationEditor;
};

using BuildEntry = std::int32_t (*)(std::uint32_t json, std::uint32_t jsonLength, std::uint32_t count,
                                    std::uint32_t names, std::uint32_t datas, std::uint32_t sizes, std::uint32_t prefix,
                                    std::uint32_t prefixLength, std::uint32_t soundMap, std::uint32_t logger,
                                    std::int32_t mode);
using ReleaseEntry = void (*)(std::uint32_t obj, std::int32_t managed);
using RenderEntry = void (*)(std::uint32_t obj, std::int32_t managed, std::uint32_t canvas, std::uint32_t rect);
using SeekEntry = void (*)(std::uint32_t obj, std::int32_t managed, double t, std::int32_t byFrame,
                           std::uint32_t rectOut);
using TimingEntry = double (*)(std::uint32_t obj, std::int32_t managed, std::int32_t which);
using SizeEntry = void (*)(std::uint32_t obj, std::int32_t managed, std::uint32_t sizeOut);
using VersionEntry = std::uint32_t (*)(std::uint32_t obj, std::int32_t managed);
// A script value handle held once for the caller.
using PropertiesEntry = std::uint32_t (*)(std::uint32_t obj, std::int32_t kind);
using SetPropertyEntry = std::int32_t (*)(std::uint32_t obj, std::int32_t kind, std::uint32_t key,
                                          std::uint32_t keyLength, std::uint32_t values, std::uint32_t text,
                                          std::uint32_t textLength);
// An i32 result, or a script value handle held once (ops 4 and 6).
using SlotEntry = std::uint32_t (*)(std::uint32_t obj, std::int32_t op, std::uint32_t slotId,
                                    std::uint32_t slotIdLength, std::uint32_t values, std::uint32_t stringObject);
using EditorEntry = std::int32_t (*)(std::uint32_t obj, std::int32_t op, std::uint32_t text, std::uint32_t textLength,
                                     float x, float y, std::int32_t a, std::int32_t b);

// The installed table, or null while none is (or the one installed has no build entry).
const SkottieAbiTable* installedTable();

// The entry at a function-table index, typed as the module calls it.
template <class F>
F entry(std::uint32_t index) {
  return reinterpret_cast<F>(static_cast<std::uintptr_t>(index));
}

// The slot ops and property kinds the script classes pass.
enum SlotOp : std::int32_t {
  kGetColorSlot = 0,
  kSetColorSlot,
  kGetVec2Slot,
  kSetVec2Slot,
  kGetScalarSlot,
  kSetScalarSlot,
  kGetTextSlot,
  kSetTextSlot,
  kSetImageSlot,
  kImageSlotGifDemand
};
enum PropertyKind : std::int32_t { kColor = 0, kOpacity, kText, kTransform, kMarkers, kSlotInfo };
enum EditorOp : std::int32_t { kAttach = 0, kEnable, kKey, kPointer, kCursorWeight };

}  // namespace tarvo::render::lottie_abi
