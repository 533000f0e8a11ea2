// Owning handles for cairo objects.
#pragma once

#include <cairo.h>

#include <memory>

namespace tarvo::frame {

struct CairoSurfaceRelease { void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); } };
struct CairoContextRelease { void operator()(cairo_t* c) const { cairo_destroy(c); } };
struct CairoPatternRelease { void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); } };

using SurfaceHandle = std::unique_ptr<cairo_surface_t, CairoSurfaceRelease>;
using ContextHandle = std::unique_ptr<cairo_t, CairoContextRelease>;
using PatternHandle = std::unique_ptr<cairo_pattern_t, CairoPatternRelease>;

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
