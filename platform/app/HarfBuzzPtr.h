/*
 * Lets UniquePtr hold HarfBuzz blobs, faces, fonts and buffers. Each destroy call drops one
 * reference, so an owner must have a reference of its own to give up.
 */
#pragma once

// Owners of HarfBuzz values.
#include <hb.h>

#include "app/UniquePtr.h"

namespace tarvo::app {

template <>
struct UniqueDeleter<hb_blob_t> {
  void operator()(hb_blob_t* blob) const noexcept { hb_blob_destroy(blob); }
};
template <>
struct UniqueDeleter<hb_face_t> {
  void operator()(hb_face_t* face) const noexcept { hb_face_destroy(face); }
};
template <>
struct UniqueDeleter<hb_font_t> {
  void operator()(hb_font_t* font) const noexcept { hb_font_destroy(font); }
};
template <>
struct UniqueDeleter<hb_buffer_t> {
  void operator()(hb_buffer_t* buffer) const noexcept { hb_buffer_destroy(buffer); }
};

}  // namespace tarvo::app
