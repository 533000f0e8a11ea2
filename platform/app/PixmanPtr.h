#pragma once

// Owners of pixman values: images (a reference held alone) and glyph caches.
#include <pixman.h>

#include "app/UniquePtr.h"

namespace tarvo::app {

template <>
struct UniqueDeleter<pixman_image_t> {
  void operator()(pixman_image_t* image) const noexcept { pixman_image_unref(image); }
};
template <>
struct UniqueDeleter<pixman_glyph_cache_t> {
  void operator()(pixman_glyph_cache_t* cache) const noexcept { pixman_glyph_cache_destroy(cache); }
};

}  // namespace tarvo::app
