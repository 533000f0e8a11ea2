// Exports of the compositor hosts: registry, configuration, blocks, recording and composite.
#include <algorithm>
#include <array>
#include <cstdint>

#include "module/walk/frame_module.h"
#include "module/walk/module_hosts.h"

using tarvo::render::moduleHosts;

// Gives the caller access to the one registry of compositor hosts, where create returns an integer
// id that the other per-host calls take. Settings and frame ticks apply to the registry as a
// whole, while recording, settling, prewarming and compositing address a single host. Counters,
// ledger, state and input are exposed as addresses of blocks of doubles, so they are exchanged
// through module memory and not as arguments. Recording follows the same pattern: get the row
// block, fill it, then call record with the id and row count.
#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {

TARVO_EXPORT(_tarvo_host_create) int32_t tarvo_host_create() { return moduleHosts().create(); }
TARVO_EXPORT(_tarvo_host_dispose) void tarvo_host_dispose(int32_t id) { moduleHosts().dispose(id); }

// The size limit reaches the motion cache only if one exists at this moment. A cache that appears
// later does not get the limit from this call, so configure has to run again for it.
TARVO_EXPORT(_tarvo_host_configure)
void tarvo_host_configure(int32_t warmUp, double area, double bytes, double size, double quiet, double glyphBytes) {
  auto& hosts = moduleHosts();
  hosts.configure(warmUp, area, bytes, size, quiet, glyphBytes);
  // The motion cache's largest image side is the hosts' size limit.
  if (auto* motion = hosts.motionCache()) motion->setMaximumEdge(size);
}

TARVO_EXPORT(_tarvo_host_frame) void tarvo_host_frame() { moduleHosts().frame(); }
TARVO_EXPORT(_tarvo_host_counters) double* tarvo_host_counters() { return moduleHosts().counters(); }
TARVO_EXPORT(_tarvo_host_ledger) double* tarvo_host_ledger() { return moduleHosts().ledger(); }
TARVO_EXPORT(_tarvo_host_state) double* tarvo_host_state() { return moduleHosts().state(); }
TARVO_EXPORT(_tarvo_host_input) double* tarvo_host_input() { return moduleHosts().input(); }
TARVO_EXPORT(_tarvo_host_cached) int32_t tarvo_host_cached(int32_t id) { return moduleHosts().cached(id); }
// Width, height and scale of a host's cached result as three f64 at `out` (zeros for none).
TARVO_EXPORT(_tarvo_host_texture) void tarvo_host_texture(int32_t id, double* out) {
  // The registry returns the three numbers by value, so the copy below is what makes them visible
  // to the caller.
  const std::array<double, 3> texture = moduleHosts().cachedTexture(id);
  // Writes three doubles, 24 bytes, so the caller must have reserved that much at the address
  // before calling.
  std::copy(texture.begin(), texture.end(), out);
}
TARVO_EXPORT(_tarvo_host_release) int32_t tarvo_host_release(int32_t id) { return moduleHosts().release(id); }
TARVO_EXPORT(_tarvo_host_release_caches) int32_t tarvo_host_release_caches(int32_t id) {
  return moduleHosts().releaseCaches(id);
}
TARVO_EXPORT(_tarvo_host_stamp) void tarvo_host_stamp(int32_t id, double a, double b, double c, double d, double e) {
  moduleHosts().stamp(id, a, b, c, d, e);
}
// Keyed by scene node, unlike dispose and release, which take a host id; the two kinds of number
// must not be mixed.
TARVO_EXPORT(_tarvo_host_drop) void tarvo_host_drop(int32_t node, int32_t forget) { moduleHosts().drop(node, forget); }

// The row count given here should cover the count later passed to tarvo_host_record, since the
// rows are written through this pointer in between.
TARVO_EXPORT(_tarvo_host_record_input) double* tarvo_host_record_input(int32_t rows) {
  return moduleHosts().recordInput(rows);
}
TARVO_EXPORT(_tarvo_host_record) void tarvo_host_record(int32_t id, int32_t rows, int32_t flag) {
  moduleHosts().record(id, rows, flag);
}
TARVO_EXPORT(_tarvo_host_composite) int32_t tarvo_host_composite(int32_t id, int32_t canvas, int32_t bakeObject) {
  return moduleHosts().composite(id, canvas, bakeObject);
}

TARVO_EXPORT(_tarvo_host_settle)
int32_t tarvo_host_settle(int32_t id, int32_t node, int32_t flags, double x, double y, double width, double height,
                          int32_t clipPresent, double clipLeft, double clipTop, double clipRight, double clipBottom,
                          double outsetLeft, double outsetTop, double outsetRight, double outsetBottom, double scale,
                          int32_t surfaceWidth, int32_t surfaceHeight, int32_t accumulator) {
  // Built even when no clip is present, in which case its numbers go unused. It lives on this
  // call's stack, so the pointer to it is valid only until settle returns.
  const tarvo::render::scene::HostRect clip{clipLeft, clipTop, clipRight, clipBottom};
  // A null clip means there is none, which differs from a clip of zero size: clipPresent 0 passes
  // null, while clipPresent 1 with four zeros passes a real, empty rectangle.
  return moduleHosts().settle(id, node, flags, x, y, width, height, clipPresent != 0 ? &clip : nullptr,
                              {outsetLeft, outsetTop, outsetRight, outsetBottom}, scale, surfaceWidth, surfaceHeight,
                              accumulator);
}

// The third parameter is not read.
TARVO_EXPORT(_tarvo_host_prewarm) int32_t tarvo_host_prewarm(int32_t id, int32_t canvas, int32_t) {
  return moduleHosts().prewarm(id, canvas);
}

// Companion to tarvo_walk_host_continues; the pointer is const because the caller only reads the
// slots.
TARVO_EXPORT(_tarvo_walk_host_continue_slots) const int32_t* tarvo_walk_host_continue_slots() {
  return tarvo::render::walkHostContinueSlots();
}

}  // extern "C"
