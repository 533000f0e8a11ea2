// Font providers and collections: the font sets paragraphs are shaped with, as handles of the
// native paragraph engine.
#include "module/text/paragraph_bindings.h"

#include <cstdio>
#include <memory>

#include "module/text/paragraph_imports.h"
#include "module/text/paragraph_module_memory.h"

namespace tarvo::render {

using paragraphs::addressOf;
using paragraphs::cString;

// The native handle is made once here and released in the destructor, so a provider keeps one
// collection for its whole life. The fallback switch set here is not final:
// FontCollection::nativeFonts sets it again on the same handle whenever a collection uses this
// provider.
TypefaceFontProvider::TypefaceFontProvider() : handle_(gfx_fonts_create(0)) { gfx_fonts_fallback(handle_, 1); }
TypefaceFontProvider::~TypefaceFontProvider() { gfx_paragraph_release(handle_); }
bind::Ref<TypefaceFontProvider> TypefaceFontProvider::make() {
  return bind::Ref<TypefaceFontProvider>::adopt(std::make_unique<TypefaceFontProvider>().release());
}

void TypefaceFontProvider::registerFont(std::uint32_t bytes, std::uint32_t length, std::uint32_t familyName) {
  // Bytes that are not a font register nothing, as CanvasKit's font provider ignores them.
  const std::string family = cString(familyName);
  // Zero means the engine refused the bytes. Returning before add keeps the font manager from
  // listing a family the engine cannot shape with.
  if (gfx_fonts_register(handle_, bytes, length, addressOf(family.data()), std::uint32_t(family.size())) == 0) {
    std::fprintf(stderr, "[render] font data for \"%s\" is not a font; nothing registered\n", family.c_str());
    return;
  }
  add(drawing::Typeface::fromBytes(reinterpret_cast<const std::uint8_t*>(std::uintptr_t(bytes)), length), family);
}

void TypefaceFontProvider::registerTypeface(drawing::Typeface& face, const std::string& family) {
  gfx_fonts_register_face(handle_, face.handle(), addressOf(family.data()), std::uint32_t(family.size()));
  // The caller keeps its own reference to the face, so the list retains another instead of
  // adopting that one.
  add(gfx::Ref<drawing::Typeface>::retain(&face), family);
}

FontCollection::~FontCollection() {
  // Just the system collection is released here; a provider's handle belongs to the provider.
  if (systemFonts_) gfx_paragraph_release(systemFonts_);
}
bind::Ref<FontCollection> FontCollection::make() {
  return bind::Ref<FontCollection>::adopt(std::make_unique<FontCollection>().release());
}
void FontCollection::setDefaultFontManager(TypefaceFontProvider* provider) {
  provider_ = bind::Ref<TypefaceFontProvider>::share(provider);
}

std::uint32_t FontCollection::nativeFonts() {
  std::uint32_t fonts = provider_.get() != nullptr ? provider_->handle() : systemFonts_;
  // Without a provider, the system collection is made at first need and kept for later calls.
  if (fonts == 0) fonts = systemFonts_ = gfx_fonts_create(1);
  // Set on every call, because collections with different fallback_ values can share one provider
  // and so one handle.
  gfx_fonts_fallback(fonts, fallback_ ? 1 : 0);
  return fonts;
}

}  // namespace tarvo::render
