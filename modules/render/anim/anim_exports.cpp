// Exports of the animation graph: programs, drives, entries, the step, the loupe and the
// motion switches. Input blocks may lie anywhere in module memory up to its current end.
#include <cstdint>

#include "anim/anim_programs.h"
#include "module/render_module.h"

using tarvo::render::renderModule;

// The # operator turns the argument into a string, so the wasm export gets exactly this spelling,
// leading underscore included, while the C++ function goes without it.
#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

namespace {

tarvo::render::anim::AnimRuntime& anim() { return renderModule().animation; }

// Goes through an unsigned 32-bit value, so an address in the upper half, which arrives negative,
// is not sign-extended where pointers are wider. For example, -16 becomes 0xFFFFFFF0.
const void* at(int32_t address) {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(static_cast<uint32_t>(address)));
}
// The end of module memory: blocks are read no further.
const void* memoryEnd() {
  // The builtin counts pages of 65536 bytes, so 17 pages end at 1114112. It is asked on every call
  // because memory can grow in between.
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(__builtin_wasm_memory_size(0)) * 65536u);
}
// The reverse of at(): addresses from 2 GiB up come out negative, so the caller has to read the
// result as unsigned.
int32_t address(const void* pointer) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(pointer)); }

}  // namespace

extern "C" {

// Only start addresses are passed, since the blocks carry their own counts. The end of memory
// serves as the limit for both.
TARVO_EXPORT(_tarvo_anim_program_create) int32_t tarvo_anim_program_create(int32_t ints, int32_t doubles) {
  return anim().programs.create(at(ints), memoryEnd(), at(doubles), memoryEnd());
}
TARVO_EXPORT(_tarvo_anim_program_drop) void tarvo_anim_program_drop(int32_t program) { anim().programs.drop(program); }
// The list needs one register word for each binding of the entry, in binding order.
TARVO_EXPORT(_tarvo_anim_program_bind) void tarvo_anim_program_bind(int32_t entry, int32_t program, int32_t list) {
  anim().entries.bindProgram(entry, program, at(list), memoryEnd());
}
TARVO_EXPORT(_tarvo_anim_program_unbind) void tarvo_anim_program_unbind(int32_t entry) {
  anim().entries.unbindProgram(entry);
}
TARVO_EXPORT(_tarvo_anim_program_info) int32_t tarvo_anim_program_info(int32_t program) {
  return address(anim().programs.info(program));
}
TARVO_EXPORT(_tarvo_anim_program_values) int32_t tarvo_anim_program_values(int32_t program) {
  return address(anim().programs.values(program));
}
TARVO_EXPORT(_tarvo_anim_program_serial) double tarvo_anim_program_serial(int32_t program) {
  return anim().programs.serial(program);
}
TARVO_EXPORT(_tarvo_anim_program_time) void tarvo_anim_program_time(double t) { anim().programs.setTime(t); }
// The scene is handed in from the module, as the programs do not get it from this caller.
TARVO_EXPORT(_tarvo_anim_program_check) int32_t tarvo_anim_program_check(double t) {
  return static_cast<int32_t>(anim().programs.check(t, renderModule().scene));
}

TARVO_EXPORT(_tarvo_anim_drive_create) int32_t tarvo_anim_drive_create(int32_t ints, int32_t doubles) {
  return anim().drives.create(at(ints), memoryEnd(), at(doubles), memoryEnd());
}
TARVO_EXPORT(_tarvo_anim_drive_drop) void tarvo_anim_drive_drop(int32_t drive) { anim().drives.drop(drive); }
TARVO_EXPORT(_tarvo_anim_drive_publication) int32_t tarvo_anim_drive_publication() {
  return address(anim().drives.publication().data());
}
TARVO_EXPORT(_tarvo_anim_drives_finished) int32_t tarvo_anim_drives_finished() {
  return address(anim().drives.finishedList().data());
}
TARVO_EXPORT(_tarvo_anim_drives_running) int32_t tarvo_anim_drives_running() {
  return anim().drives.anyRunning() ? 1 : 0;
}

// Returns the index that the other entry calls take. A dropped entry's index can come back for a
// new entry.
TARVO_EXPORT(_tarvo_anim_create) int32_t tarvo_anim_create(int32_t ints, int32_t doubles) {
  return anim().entries.create(at(ints), memoryEnd(), at(doubles), memoryEnd());
}
TARVO_EXPORT(_tarvo_anim_drop) void tarvo_anim_drop(int32_t entry) { anim().entries.drop(entry); }
// Can be called again on a live entry: the former node binding is released before the new one is
// made.
TARVO_EXPORT(_tarvo_anim_set_lanes) void tarvo_anim_set_lanes(int32_t entry, int32_t ints, int32_t doubles) {
  anim().entries.setLanes(entry, at(ints), memoryEnd(), at(doubles), memoryEnd());
}
TARVO_EXPORT(_tarvo_anim_drop_lanes) void tarvo_anim_drop_lanes(int32_t entry) { anim().entries.dropLanes(entry); }
// Call it after entries are created, dropped, bound or unbound, and before filling the values that
// prepare reads. An unchanged list is returned as it is.
TARVO_EXPORT(_tarvo_anim_gather) int32_t tarvo_anim_gather() { return address(anim().entries.gather()); }
// The result is the number of entries whose inputs were unusable, so 0 means none was rejected.
TARVO_EXPORT(_tarvo_anim_prepare) int32_t tarvo_anim_prepare() { return anim().entries.prepare(); }
TARVO_EXPORT(_tarvo_anim_fill_class) int32_t tarvo_anim_fill_class(int32_t entry) {
  return anim().entries.fillClassOf(entry);
}
TARVO_EXPORT(_tarvo_anim_values) int32_t tarvo_anim_values(int32_t entry) {
  return address(anim().entries.valuesOf(entry));
}
// The array has one byte per slot and can move when a create enlarges the store, so fetch the
// address again after creating entries.
TARVO_EXPORT(_tarvo_anim_skips) int32_t tarvo_anim_skips() { return address(anim().entries.skips()); }
TARVO_EXPORT(_tarvo_anim_output) int32_t tarvo_anim_output() { return address(anim().step.output()); }
// Counts the slots of the store, live or not. It is a bound for indexes, not the number of running
// animations.
TARVO_EXPORT(_tarvo_anim_entry_count) int32_t tarvo_anim_entry_count() { return anim().entries.count(); }
// Gives -1 once the entry's lanes have been dropped. The surface below does the same.
TARVO_EXPORT(_tarvo_anim_entry_slot) int32_t tarvo_anim_entry_slot(int32_t entry) {
  return anim().entries.slotOf(entry);
}
TARVO_EXPORT(_tarvo_anim_entry_surface) int32_t tarvo_anim_entry_surface(int32_t entry) {
  return anim().entries.surfaceOf(entry);
}
TARVO_EXPORT(_tarvo_anim_step) int32_t tarvo_anim_step(double t) { return address(anim().step.step(t)); }

TARVO_EXPORT(_tarvo_loupe_step) void tarvo_loupe_step(double x, double y, double t) { anim().loupe.step(x, y, t); }
TARVO_EXPORT(_tarvo_loupe_state) int32_t tarvo_loupe_state() { return address(anim().loupe.state()); }
TARVO_EXPORT(_tarvo_walk_motion_take) int32_t tarvo_walk_motion_take() { return anim().motion.take(); }
TARVO_EXPORT(_tarvo_layer_motion_configure) void tarvo_layer_motion_configure(double budget) {
  anim().motion.layerBudget = budget;
}
// Both numbers are stored as given and replace the earlier pair together.
TARVO_EXPORT(_tarvo_shadow_motion_configure) void tarvo_shadow_motion_configure(double divisor, double duration) {
  anim().motion.shadowDivisor = divisor;
  anim().motion.shadowDuration = duration;
}

}  // extern "C"
