// Exports of the glass programs, the per-frame glass state and the backdrop cache.
#include <cstdint>

#include "gfx/canvas.h"
#include "glass/glass_frame_calls.h"
#include "glass/program_records.h"
#include "module/render_module.h"

using tarvo::render::renderModule;
namespace glass = tarvo::render::glass;

#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

namespace {

// All exports here reach the one glass state held by the render module, so what one call sets is
// what the next one reads.
glass::GlassState& state() { return renderModule().glass; }

// Turns a script's linear-memory address into a pointer. The step through uint32_t keeps addresses
// from 2 GiB up from being sign-extended where pointers are wider: -16 becomes 0xfffffff0. Address
// 0 becomes a null pointer.
template <typename T>
T* at(std::int32_t address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(address)));
}

}  // namespace

extern "C" {

TARVO_EXPORT(_tarvo_glass_program_input) double* tarvo_glass_program_input() { return state().programs.input(); }
TARVO_EXPORT(_tarvo_glass_program_begin)
void tarvo_glass_program_begin(int32_t slot, int32_t absolute, int32_t params, double key, double identity,
                               double width, double height, double originX, double originY) {
  state().programs.begin(slot, absolute, params, key, identity, width, height, originX, originY);
}
TARVO_EXPORT(_tarvo_glass_program_op)
void tarvo_glass_program_op(int32_t code, double x, double y, double width, double height) {
  state().programs.op(code, x, y, width, height);
}
TARVO_EXPORT(_tarvo_glass_program_end) void tarvo_glass_program_end() {
  auto& module = renderModule();
  // This call takes no slot, so the one returned by end() is what finds both the program and the
  // record to publish it under.
  const int32_t slot = module.glass.programs.end();
  // The geometry queries and the animation read the installed program through its record.
  glass::publishRecord(module.glassRecords, slot, module.glass.programs.program(slot));
}
TARVO_EXPORT(_tarvo_glass_program_capture_push) void tarvo_glass_program_capture_push(int32_t canvas, int32_t target) {
  // Both canvases are dereferenced here, so neither address may be 0. Just their current matrices
  // go to the program store, so transforms must be set before the push.
  state().programs.capturePush(at<tarvo::gfx::Canvas>(canvas)->getTotalMatrix(),
                               at<tarvo::gfx::Canvas>(target)->getTotalMatrix());
}
TARVO_EXPORT(_tarvo_glass_program_capture_pop) void tarvo_glass_program_capture_pop() { state().programs.capturePop(); }
TARVO_EXPORT(_tarvo_glass_program_moving) int32_t tarvo_glass_program_moving() { return state().programs.moving; }
TARVO_EXPORT(_tarvo_glass_program_tenant) void tarvo_glass_program_tenant(int32_t image, double key, double scale) {
  state().programs.tenant(at<tarvo::gfx::Image>(image), key, scale);
}
TARVO_EXPORT(_tarvo_glass_program_appearance) double tarvo_glass_program_appearance(int32_t which, double key) {
  return state().appearance(which, key);
}
// The records are published from the programs, so both go together; otherwise geometry queries and
// the animation would still find records of dropped programs.
TARVO_EXPORT(_tarvo_glass_drop_all) void tarvo_glass_drop_all() {
  auto& module = renderModule();
  module.glass.dropAll();
  glass::clearRecords(module.glassRecords);
}

// First of the calls that open a frame, followed by tarvo_glass_frame and tarvo_glass_cache_frame.
// The handle crosses as a signed integer, and the cast restores values from 2^31 up.
TARVO_EXPORT(_tarvo_glass_program_frame)
void tarvo_glass_program_frame(int32_t surface, double key, double scale, double value) {
  state().frame.programFrame(static_cast<uint32_t>(surface), key, scale, value);
}
TARVO_EXPORT(_tarvo_glass_frame) void tarvo_glass_frame(double key, double value) { state().frame.frame(key, value); }

TARVO_EXPORT(_tarvo_glass_cache_configure)
void tarvo_glass_cache_configure(int32_t maxContexts, int32_t maxEntries, int32_t maxBytes, int32_t settleFrames) {
  // The braces fill the configuration by position, so the argument order must match the field
  // order of the cache's configuration type.
  state().configureCache({maxContexts, maxEntries, maxBytes, settleFrames});
}
TARVO_EXPORT(_tarvo_glass_cache_frame) int32_t tarvo_glass_cache_frame(int32_t accumulator, double key, double scale) {
  auto& module = renderModule();
  // Goes through the shared helper because an accumulator id has to be resolved in the damage
  // registry first; id 0 skips that lookup and passes no damage.
  return glass::cacheFrame(module.glass, module.damage, accumulator, key, scale);
}
TARVO_EXPORT(_tarvo_glass_cache_dispose) void tarvo_glass_cache_dispose(double key) { state().disposeCache(key); }
TARVO_EXPORT(_tarvo_glass_cache_clear) void tarvo_glass_cache_clear() { state().cache.clear(); }
// Hands out a pointer to doubles provided by the cache, which a script reads straight from linear
// memory.
TARVO_EXPORT(_tarvo_glass_cache_motion_status) double* tarvo_glass_cache_motion_status() {
  return state().cache.motionStatus();
}
TARVO_EXPORT(_tarvo_glass_cache_scale) double tarvo_glass_cache_scale() { return state().cache.scale(); }

}  // extern "C"
