#pragma once

// Owners of the FreeType, HarfBuzz, fontconfig and ICU values the paragraph engine keeps.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>

#include <memory>

namespace tarvo::app {

template <typename T>
struct TextDeleter;
template <>
struct TextDeleter<FT_LibraryRec_> {
    void operator()(FT_Library library) const noexcept { FT_Done_FreeType(library); }
};
template <>
struct TextDeleter<FT_FaceRec_> {
    void operator()(FT_Face face) const noexcept { FT_Done_Face(face); }
};
template <>
struct TextDeleter<hb_blob_t> {
    void operator()(hb_blob_t* blob) const noexcept { hb_blob_destroy(blob); }
};
template <>
struct TextDeleter<hb_face_t> {
    void operator()(hb_face_t* face) const noexcept { hb_face_destroy(face); }
};
template <>
struct TextDeleter<hb_font_t> {
    void operator()(hb_font_t* font) const noexcept { hb_font_destroy(font); }
};
template <>
struct TextDeleter<hb_buffer_t> {
    void operator()(hb_buffer_t* buffer) const noexcept { hb_buffer_destroy(buffer); }
};
template <>
struct TextDeleter<FcPattern> {
    void operator()(FcPattern* pattern) const noexcept { FcPatternDestroy(pattern); }
};
template <>
struct TextDeleter<FcFontSet> {
    void operator()(FcFontSet* set) const noexcept { FcFontSetDestroy(set); }
};
template <>
struct TextDeleter<FcConfig> {
    void operator()(FcConfig* config) const noexcept { FcConfigDestroy(config); }
};
template <>
struct TextDeleter<UBiDi> {
    void operator()(UBiDi* bidi) const noexcept { ubidi_close(bidi); }
};
template <>
struct TextDeleter<UBreakIterator> {
    void operator()(UBreakIterator* iterator) const noexcept { ubrk_close(iterator); }
};
template <typename T>
using TextUniquePtr = std::unique_ptr<T, TextDeleter<T>>;

}  // namespace tarvo::app
