#pragma once

// Owners of the pango values that are not GObjects (those use GObjectPtr); the HarfBuzz values
// pango hands out are owned through HarfBuzzPtr.h.
#include <pango/pango.h>

#include "app/HarfBuzzPtr.h"

namespace tarvo::app {

template <>
struct UniqueDeleter<PangoFontDescription> {
  void operator()(PangoFontDescription* description) const noexcept { pango_font_description_free(description); }
};
template <>
struct UniqueDeleter<PangoFontMetrics> {
  void operator()(PangoFontMetrics* metrics) const noexcept { pango_font_metrics_unref(metrics); }
};

// The 2D canvas's spelling of UniquePtr.
template <typename T>
using PangoUniquePtr = UniquePtr<T>;

}  // namespace tarvo::app
