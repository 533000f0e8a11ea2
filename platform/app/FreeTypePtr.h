#pragma once

// Owners of FreeType handles (FT_Library and FT_Face are pointers to these records).
#include <ft2build.h>
#include FT_FREETYPE_H

#include "app/UniquePtr.h"

namespace tarvo::app {

template <>
struct UniqueDeleter<FT_LibraryRec_> {
  void operator()(FT_Library library) const noexcept { FT_Done_FreeType(library); }
};
template <>
struct UniqueDeleter<FT_FaceRec_> {
  void operator()(FT_Face face) const noexcept { FT_Done_Face(face); }
};

}  // namespace tarvo::app
