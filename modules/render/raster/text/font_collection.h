// Where a paragraph's typefaces come from: faces a script registered under a family name,
// and the system's fonts through fontconfig (with per-code-point fallback when enabled).
#pragma once

#include "text/typeface.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::render::text {

class ParagraphCache;

class FontCollection {
 public:
  FontCollection();
  ~FontCollection();
  FontCollection(const FontCollection&) = delete;
  FontCollection& operator=(const FontCollection&) = delete;

  // Registers font bytes under a family name (the name the bytes carry when empty); false
  // when the bytes are not a font.
  bool registerTypeface(std::vector<uint8_t> bytes, const std::string& family = {});
  // Registers a face opened elsewhere under a family name; `keeper` owns the FreeType library
  // the face belongs to and is held for as long as this collection.
  void registerTypeface(std::shared_ptr<Typeface> typeface, const std::string& family, std::shared_ptr<void> keeper);
  // Whether families not registered are looked up among the system's fonts.
  void setUseSystemFonts(bool enabled);
  // Whether a code point no listed family covers is looked up among all fonts.
  void enableFontFallback(bool enabled);
  bool fontFallbackEnabled() const { return fallbackEnabled_; }
  // The shaped text its paragraphs share; emptied whenever the faces on offer change.
  ParagraphCache& paragraphCache() { return *paragraphCache_; }

  // The typefaces of the families that exist, in list order, each the best match for style.
  std::vector<std::shared_ptr<Typeface>> findTypefaces(const std::vector<std::string>& families,
                                                       const FontStyle& style);
  // A typeface that has a glyph for the code point, or nullptr.
  std::shared_ptr<Typeface> fallbackFor(uint32_t codePoint, const FontStyle& style, const std::string& locale);
  // The typeface for text whose families are all missing, or nullptr when there is none.
  std::shared_ptr<Typeface> defaultTypeface(const FontStyle& style);

  FT_Library library() const { return library_.get(); }

 private:
  std::shared_ptr<Typeface> matchRegistered(const std::string& family, const FontStyle& style) const;
  std::shared_ptr<Typeface> matchSystem(const std::string& family, const FontStyle& style);
  std::shared_ptr<Typeface> openSystemFile(const std::string& path, int index);

  app::TextUniquePtr<FT_LibraryRec_> library_;
  std::vector<std::shared_ptr<void>> keepers_;  // before the faces, so that they go after them
  std::map<std::string, std::vector<std::shared_ptr<Typeface>>> registered_;  // key: lower-case family
  std::vector<std::shared_ptr<Typeface>> registeredOrder_;
  std::map<std::string, std::shared_ptr<Typeface>> systemFiles_;  // key: path#index
  std::map<std::string, std::shared_ptr<Typeface>> systemMatches_;
  bool useSystemFonts_ = true;
  bool fallbackEnabled_ = true;
  std::unique_ptr<ParagraphCache> paragraphCache_;
};

// CSS 3 font matching among faces of one family: width first, then slant, then weight.
std::shared_ptr<Typeface> matchStyle(const std::vector<std::shared_ptr<Typeface>>& faces, const FontStyle& style);

}  // namespace tarvo::render::text
