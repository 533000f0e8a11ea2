#pragma once

// Owners of the pango and HarfBuzz values that are not GObjects (those use GObjectPtr).
#include <hb.h>
#include <pango/pango.h>

#include <memory>

namespace tarvo::app {

template <typename T>
struct PangoDeleter;
template <>
struct PangoDeleter<PangoFontDescription> {
    void operator()(PangoFontDescription* description) const noexcept { pango_font_description_free(description); }
};
template <>
struct PangoDeleter<PangoFontMetrics> {
    void operator()(PangoFontMetrics* metrics) const noexcept { pango_font_metrics_unref(metrics); }
};
template <>
struct PangoDeleter<hb_blob_t> {
    void operator()(hb_blob_t* blob) const noexcept { hb_blob_destroy(blob); }
};
template <>
struct PangoDeleter<hb_face_t> {
    void operator()(hb_face_t* face) const noexcept { hb_face_destroy(face); }
};
template <typename T>
using PangoUniquePtr = std::unique_ptr<T, PangoDeleter<T>>;

}  // namespace tarvo::app
