// Exports of the variable blur and of the blur resources kept per surface.
#include <cstdint>

#include "gfx/canvas.h"
#include "module/render_module.h"

using tarvo::render::renderModule;
namespace glass = tarvo::render::glass;

#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

namespace {

glass::GlassState& state() { return renderModule().glass; }

// Resolves a script's handle through the module's handle table. T must match what the handle
// stands for, since static_cast does no run-time check.
template <typename T>
T* object(double handle) {
  return static_cast<T*>(renderModule().glassHandles.object(glass::handleFromDouble(handle)));
}

}  // namespace

extern "C" {

TARVO_EXPORT(_tarvo_variable_blur_input) double* tarvo_variable_blur_input() { return state().variableBlur.input(); }

TARVO_EXPORT(_tarvo_variable_blur) int32_t tarvo_variable_blur(int32_t canvas, double surface, double image) {
  // The address goes through the unsigned type first; a direct cast of a negative int32_t would
  // sign-extend where pointers are wider than 32 bits.
  auto* target = reinterpret_cast<tarvo::gfx::Canvas*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(canvas)));
  // A null canvas returns 0 before either handle is looked up.
  if (!target) return 0;
  glass::GlassState& s = state();
  return s.variableBlur.draw(*target, object<tarvo::gfx::Surface>(surface), object<tarvo::gfx::Image>(image), s.effects,
                             s.pool)
             ? 1
             : 0;
}

TARVO_EXPORT(_tarvo_glass_blur_dispose) void tarvo_glass_blur_dispose(double surface) {
  // Converted once, so the number and the object passed on belong to the same handle.
  const std::uint32_t handle = glass::handleFromDouble(surface);
  state().disposeBlur(handle, static_cast<const tarvo::gfx::Surface*>(renderModule().glassHandles.object(handle)));
}

TARVO_EXPORT(_tarvo_glass_blur_clear) void tarvo_glass_blur_clear() { state().clearBlur(); }

}  // extern "C"
