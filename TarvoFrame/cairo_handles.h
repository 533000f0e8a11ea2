// The cairo owners the frame uses, and a scope that saves the graphics state.
#pragma once

#include "app/CairoPtr.h"

namespace tarvo::frame {

using SurfaceHandle = app::CairoPtr<cairo_surface_t>;
using ContextHandle = app::CairoPtr<cairo_t>;
using PatternHandle = app::CairoPtr<cairo_pattern_t>;

// Save and restore of the graphics state around a scope.
class SavedState {
 public:
  explicit SavedState(cairo_t* cr) : cr_(cr) { cairo_save(cr_); }
  ~SavedState() { cairo_restore(cr_); }
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;

 private:
  cairo_t* cr_;
};

}  // namespace tarvo::frame
