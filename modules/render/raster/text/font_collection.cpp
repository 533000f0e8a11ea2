/*
 * Finds typefaces for text by family and style, or by the character they must show. Faces
 * registered by the program are kept under lower-cased family names and in registration order;
 * fontconfig supplies system faces, which are opened through FreeType and remembered by file and
 * face index. A family lookup tries registered faces before system ones, the default face does the
 * reverse, and character fallback walks the registered faces first. Registering a face or changing
 * a font setting resets the paragraph cache, since laid-out text may depend on the faces chosen
 * before.
 */
#include "text/font_collection.h"

#include "text/paragraph_cache.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace tarvo::render::text {

namespace {

std::string lower(std::string s) {
  // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
  // behaviour is undefined.
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The clamp keeps the weight inside the OpenType range that fontconfig can convert.
int fcWeight(int weight) { return FcWeightFromOpenType(std::clamp(weight, 1, 1000)); }

int fcSlant(FontSlant slant) {
  switch (slant) {
    case FontSlant::Italic: return FC_SLANT_ITALIC;
    case FontSlant::Oblique: return FC_SLANT_OBLIQUE;
    default: return FC_SLANT_ROMAN;
  }
}

int fcWidth(int width) {
  static const int kWidths[] = {FC_WIDTH_ULTRACONDENSED, FC_WIDTH_EXTRACONDENSED, FC_WIDTH_CONDENSED,
                                FC_WIDTH_SEMICONDENSED,  FC_WIDTH_NORMAL,         FC_WIDTH_SEMIEXPANDED,
                                FC_WIDTH_EXPANDED,       FC_WIDTH_EXTRAEXPANDED,  FC_WIDTH_ULTRAEXPANDED};
  // Widths run from 1 to 9 and the table from 0, so 5 gives FC_WIDTH_NORMAL; 0 is clamped to 1 and
  // gives the narrowest.
  return kWidths[std::clamp(width, 1, 9) - 1];
}

// Distance of a face's weight from the wanted one by the CSS rules: below 400 lighter faces
// come first, above 500 heavier ones; between 400 and 500 the range up to 500, then lighter.
double weightDistance(int want, int have) {
  if (have == want) return 0;
  if (want >= 400 && want <= 500) {
    if (have > want && have <= 500) return have - want;
    if (have < want) return 1000 + (want - have);
    return 2000 + (have - want);
  }
  if (want < 400) return have < want ? want - have : 1000 + (have - want);
  return have > want ? have - want : 1000 + (want - have);
}

}  // namespace

// Lowest score wins, with width outranking slant and slant outranking weight through the factors
// 1e6 and 1e5. On a tie the earlier face stays, because the comparison is strict. An empty list
// gives null.
std::shared_ptr<Typeface> matchStyle(const std::vector<std::shared_ptr<Typeface>>& faces, const FontStyle& style) {
  std::shared_ptr<Typeface> best;
  double bestScore = INFINITY;
  for (const auto& face : faces) {
    const auto& s = face->style();
    double score = 0;
    // Width: exact, then narrower when condensed is wanted, wider otherwise.
    const int dw = s.width - style.width;
    // The added 10 puts the less wanted side behind the whole preferred side. Wanting width 5, a
    // face of 4 scores 1 and one of 6 scores 11; wanting 7, a face of 9 scores 2 and one of 6
    // scores 11.
    score += (dw == 0 ? 0 : (style.width <= 5 ? (dw < 0 ? -dw : 10 + dw) : (dw > 0 ? dw : 10 - dw))) * 1e6;
    const bool wantItalic = style.slant != FontSlant::Upright;
    const bool haveItalic = s.slant != FontSlant::Upright;
    // Italic and oblique count as the same here; only upright against slanted costs anything.
    score += (wantItalic == haveItalic ? 0 : 1) * 1e5;
    score += weightDistance(style.weight, s.weight);
    if (score < bestScore) {
      bestScore = score;
      best = face;
    }
  }
  return best;
}

FontCollection::FontCollection() : paragraphCache_(std::make_unique<ParagraphCache>()) {
  FT_Library library = nullptr;
  // If FreeType fails to start, library_ stays empty, and the methods that would open a font test
  // for that first.
  if (FT_Init_FreeType(&library) == 0) library_.reset(library);
}

FontCollection::~FontCollection() = default;

bool FontCollection::registerTypeface(std::vector<uint8_t> bytes, const std::string& family) {
  if (!library_) return false;
  auto typeface = Typeface::fromBytes(library_.get(), std::move(bytes));
  if (!typeface) return false;
  registerTypeface(std::move(typeface), family, nullptr);
  return true;
}

void FontCollection::registerTypeface(std::shared_ptr<Typeface> typeface, const std::string& family,
                                      std::shared_ptr<void> keeper) {
  if (!typeface) return;
  // A keeper that is this collection itself is not stored, since a collection holding a shared
  // pointer to itself would never be destroyed.
  if (keeper && keeper.get() != this) keepers_.push_back(std::move(keeper));
  // An empty family falls back to the name the face reports. The pointer is copied here and moved
  // only on the next line, so both containers share one face.
  registered_[lower(family.empty() ? typeface->familyName() : family)].push_back(typeface);
  registeredOrder_.push_back(std::move(typeface));
  paragraphCache_->reset();
}

void FontCollection::setUseSystemFonts(bool enabled) {
  if (enabled != useSystemFonts_) paragraphCache_->reset();
  useSystemFonts_ = enabled;
}

void FontCollection::enableFontFallback(bool enabled) {
  if (enabled != fallbackEnabled_) paragraphCache_->reset();
  fallbackEnabled_ = enabled;
}

std::shared_ptr<Typeface> FontCollection::matchRegistered(const std::string& family, const FontStyle& style) const {
  auto it = registered_.find(lower(family));
  if (it == registered_.end()) return nullptr;
  return matchStyle(it->second, style);
}

std::shared_ptr<Typeface> FontCollection::openSystemFile(const std::string& path, int index) {
  const std::string key = path + "#" + std::to_string(index);
  auto it = systemFiles_.find(key);
  // A hit may be null: a file that failed to open is remembered too and not tried again.
  if (it != systemFiles_.end()) return it->second;
  auto typeface = Typeface::fromFile(library_.get(), path, index);
  systemFiles_[key] = typeface;
  return typeface;
}

std::shared_ptr<Typeface> FontCollection::matchSystem(const std::string& family, const FontStyle& style) {
  if (!useSystemFonts_ || !library_) return nullptr;
  // Everything that goes into the pattern below is part of the key, so two styles never share an
  // entry. Misses are stored as null and answered from here as well.
  const std::string key = lower(family) + "/" + std::to_string(style.weight) + "/" + std::to_string(style.width) + "/" +
                          std::to_string(int(style.slant));
  if (auto it = systemMatches_.find(key); it != systemMatches_.end()) return it->second;
  std::shared_ptr<Typeface> result;
  app::TextUniquePtr<FcPattern> pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, fcWeight(style.weight));
  FcPatternAddInteger(pattern.get(), FC_SLANT, fcSlant(style.slant));
  FcPatternAddInteger(pattern.get(), FC_WIDTH, fcWidth(style.width));
  // Configuration rules and then defaults must be applied to the pattern before FcFontMatch is
  // called.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult fcResult = FcResultNoMatch;
  app::TextUniquePtr<FcPattern> match(FcFontMatch(nullptr, pattern.get(), &fcResult));
  FcChar8* matchedFamily = nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  // fontconfig always offers some font; only one of the asked family (or one of its
  // configured aliases, such as "sans-serif") counts as found.
  if (match && FcPatternGetString(match.get(), FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
    bool familyMatches = false;
    // A font can list several family names, so each one is compared with the requested name.
    for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &matchedFamily) == FcResultMatch; ++i) {
      if (lower(reinterpret_cast<const char*>(matchedFamily)) == lower(family)) familyMatches = true;
    }
    const std::string generic = lower(family);
    if (generic == "sans-serif" || generic == "serif" || generic == "monospace" || generic == "sans") {
      familyMatches = true;
    }
    // The file string belongs to the match pattern, so it is used while match is still alive.
    if (familyMatches) result = openSystemFile(reinterpret_cast<const char*>(file), index);
  }
  systemMatches_[key] = result;
  return result;
}

std::vector<std::shared_ptr<Typeface>> FontCollection::findTypefaces(const std::vector<std::string>& families,
                                                                     const FontStyle& style) {
  std::vector<std::shared_ptr<Typeface>> out;
  for (const auto& family : families) {
    auto typeface = matchRegistered(family, style);
    if (!typeface) typeface = matchSystem(family, style);
    // Two requested names can lead to the same face, for example through system aliases opening
    // one file. Keeping the first occurrence preserves the caller's order of preference.
    if (typeface && std::find(out.begin(), out.end(), typeface) == out.end()) out.push_back(typeface);
  }
  return out;
}

std::shared_ptr<Typeface> FontCollection::defaultTypeface(const FontStyle& style) {
  // With system fonts off or nothing found, the choice falls to the best style among all
  // registered faces, whatever their family; null is left only when none are registered.
  if (auto typeface = matchSystem("sans-serif", style)) return typeface;
  return registeredOrder_.empty() ? nullptr : matchStyle(registeredOrder_, style);
}

std::shared_ptr<Typeface> FontCollection::fallbackFor(uint32_t codePoint, const FontStyle& style,
                                                      const std::string& locale) {
  if (!fallbackEnabled_) return nullptr;
  // The first registered face holding a glyph wins, in order of registration; style plays no part
  // at this stage.
  for (const auto& typeface : registeredOrder_) {
    if (typeface->glyphFor(codePoint) != 0) return typeface;
  }
  if (!useSystemFonts_ || !library_) return nullptr;
  app::TextUniquePtr<FcPattern> pattern(FcPatternCreate());
  FcCharSet* charset = FcCharSetCreate();
  FcCharSetAddChar(charset, codePoint);
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, charset);
  // The pattern holds its own reference to the set, so the local one can be released at once.
  FcCharSetDestroy(charset);
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, fcWeight(style.weight));
  FcPatternAddInteger(pattern.get(), FC_SLANT, fcSlant(style.slant));
  if (!locale.empty()) FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(locale.c_str()));
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult fcResult = FcResultNoMatch;
  // Sorting gives candidates from best to worst, with FcFalse keeping even fonts that add no new
  // characters. The loop below looks at no more than the first 64.
  app::TextUniquePtr<FcFontSet> set(FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &fcResult));
  if (!set) return nullptr;
  for (int i = 0; i < set->nfont && i < 64; ++i) {
    FcCharSet* fonts = nullptr;
    if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &fonts) != FcResultMatch ||
        !FcCharSetHasChar(fonts, codePoint)) {
      continue;
    }
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
    auto typeface = openSystemFile(reinterpret_cast<const char*>(file), index);
    // The opened face is asked again for the glyph, as fontconfig's character set alone does not
    // settle it; a face that fails to open or lacks the glyph passes the turn to the next
    // candidate.
    if (typeface && typeface->glyphFor(codePoint) != 0) return typeface;
  }
  return nullptr;
}

}  // namespace tarvo::render::text
