/*
 * Looks canvases up by the address of their first byte, in one table shared by the whole process
 * and locked on each call. The table shares ownership, so a canvas stays alive at least while it
 * is registered.
 */
#include "realm/canvas/canvas_registry.h"

#include <mutex>
#include <unordered_map>

namespace tarvo::realm::canvas {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<const void*, std::shared_ptr<CanvasSurface>> canvases;
};

Registry& registry() {
  static Registry shared;
  return shared;
}

}  // namespace

void registerCanvas(const void* firstByte, std::shared_ptr<CanvasSurface> canvas) {
  std::lock_guard lock(registry().mutex);
  registry().canvases[firstByte] = std::move(canvas);
}

void unregisterCanvas(const void* firstByte) {
  std::shared_ptr<CanvasSurface> released;  // freed outside the lock
  std::lock_guard lock(registry().mutex);
  auto found = registry().canvases.find(firstByte);
  if (found == registry().canvases.end()) return;
  // Declared before the lock, `released` is destroyed after it, so a last reference dropped here
  // frees the canvas with the mutex already open.
  released = std::move(found->second);
  registry().canvases.erase(found);
}

std::shared_ptr<CanvasSurface> findCanvas(const void* firstByte) {
  std::lock_guard lock(registry().mutex);
  auto found = registry().canvases.find(firstByte);
  // The caller gets its own reference, so the canvas outlives a later unregisterCanvas.
  return found == registry().canvases.end() ? nullptr : found->second;
}

}  // namespace tarvo::realm::canvas
