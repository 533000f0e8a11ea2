/*
 * Asks fontconfig for the faces of a family, copies what it says of each into an InstalledFace,
 * drops the files that are not sfnt and sorts the rest. familyMembers builds on that list: it
 * leaves out faces that cannot be chosen and turns the others into weight steps and trait bits.
 * The code keeps no list between calls, so each lookup asks fontconfig again and reads the files'
 * signatures again. A fontconfig call that fails gives an empty list, just as an unknown family
 * does.
 */
#include "font_catalog.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <tuple>

#include "app/FontconfigPtr.h"
#include "sfnt_signature.h"
#include "weight_steps.h"

namespace tarvo::fonts {
namespace {

// A missing value, one of another type and a null pointer give an empty string, so callers cannot
// tell them apart. The result is a copy, since fontconfig's pointer belongs to the pattern.
std::string stringOf(FcPattern* pattern, const char* object, int n = 0) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, n, &value) != FcResultMatch || value == nullptr) return {};
  return reinterpret_cast<const char*>(value);
}

// Names compared as the configuration compares family names: case and blanks ignored.
std::string folded(const std::string& name) {
  std::string out;
  for (char c : name) {
    // The cast to unsigned char comes first because tolower is undefined for negative values,
    // which a plain char can hold in UTF-8 names.
    if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Looks for a substring after folding both sides, so the word need not stand alone: "Bold Small
// Caps" becomes "boldsmallcaps", which contains "smallcaps".
bool containsWord(std::string text, const std::string& word) {
  return folded(text).find(folded(word)) != std::string::npos;
}

InstalledFace faceFrom(FcPattern* pattern) {
  InstalledFace face;
  // The pattern gives no count of names, so the loop asks for 0, 1, 2 and so on until one is
  // missing or empty.
  for (int n = 0;; ++n) {
    std::string name = stringOf(pattern, FC_FAMILY, n);
    if (name.empty()) break;
    face.familyNames.push_back(std::move(name));
  }
  face.postscriptName = stringOf(pattern, FC_POSTSCRIPT_NAME);
  face.styleName = stringOf(pattern, FC_STYLE);
  face.file = stringOf(pattern, FC_FILE);
  int index = 0;
  // Here and below a value is taken only on a match; a face without the property keeps the default
  // set in InstalledFace.
  if (FcPatternGetInteger(pattern, FC_INDEX, 0, &index) == FcResultMatch) face.faceIndex = index;
  double weight = 0;
  if (FcPatternGetDouble(pattern, FC_WEIGHT, 0, &weight) == FcResultMatch) {
    // Fontconfig has a weight scale of its own, where regular is 80 and bold 200; these become 400
    // and 700.
    face.weightClass = FcWeightToOpenTypeDouble(weight);
  }
  int width = 100;
  if (FcPatternGetInteger(pattern, FC_WIDTH, 0, &width) == FcResultMatch) face.width = width;
  int slant = FC_SLANT_ROMAN;
  // Oblique faces count as italic too, since the test is for anything but roman.
  if (FcPatternGetInteger(pattern, FC_SLANT, 0, &slant) == FcResultMatch) face.italic = slant != FC_SLANT_ROMAN;
  FcBool variable = FcFalse;
  if (FcPatternGetBool(pattern, FC_VARIABLE, 0, &variable) == FcResultMatch) face.variable = variable;
  return face;
}

}  // namespace

std::vector<InstalledFace> facesOfFamily(const std::string& family) {
  std::vector<InstalledFace> faces;
  if (!FcInit()) return faces;
  FcInitBringUptoDate();  // fonts installed since the last call count too
  app::UniquePtr<FcPattern> pattern(FcPatternCreate());
  if (!pattern) return faces;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // The listed faces carry only the properties named here, so whatever faceFrom reads must be in
  // this list. The null that ends it is cast because a variadic call needs a real pointer there.
  app::UniquePtr<FcObjectSet> objects(FcObjectSetBuild(FC_FAMILY, FC_POSTSCRIPT_NAME, FC_STYLE, FC_FILE, FC_INDEX,
                                                       FC_WEIGHT, FC_WIDTH, FC_SLANT, FC_VARIABLE,
                                                       static_cast<char*>(nullptr)));
  if (!objects) return faces;
  app::UniquePtr<FcFontSet> set(FcFontList(nullptr, pattern.get(), objects.get()));
  if (!set) return faces;
  // Only sfnt faces count: the configuration also lists Type 1, WOFF and bitmap files, whose
  // faces no single-face sfnt file can be made of, so matching must never choose them.
  std::map<std::string, bool> servable;
  for (int i = 0; i < set->nfont; ++i) {
    InstalledFace face = faceFrom(set->fonts[i]);
    auto known = servable.find(face.file);
    // Faces of one collection share a file, so the answer is remembered by path and each signature
    // is read once per call.
    if (known == servable.end()) {
      known = servable.emplace(face.file, sfntContainerOf(face.file) != SfntContainer::kNone).first;
    }
    if (known->second) faces.push_back(std::move(face));
  }
  // Makes the order independent of the one fontconfig lists in. False sorts before true, so an
  // instance precedes the whole variable font of equal file and index.
  std::sort(faces.begin(), faces.end(), [](const InstalledFace& a, const InstalledFace& b) {
    return std::tie(a.file, a.faceIndex, a.variable) < std::tie(b.file, b.faceIndex, b.variable);
  });
  return faces;
}

std::string ownFamilyName(const InstalledFace& face, const std::string& requested) {
  for (const auto& name : face.familyNames) {
    if (folded(name) == folded(requested)) return name;
  }
  return face.familyNames.empty() ? std::string() : face.familyNames.front();
}

FamilyMember memberFor(const InstalledFace& face) {
  FamilyMember member;
  member.postscriptName = face.postscriptName;
  member.styleName = face.styleName;
  member.weightStep = weightStepForWeightClass(face.weightClass);
  member.file = face.file;
  member.faceIndex = face.faceIndex;
  if (face.italic) member.traits |= kItalicTrait;
  // Widths below normal: semi-condensed is narrow, condensed is condensed, tighter is compressed.
  if (face.width < 100) {
    // The bounds are tested from wide to tight: 87 is narrow, 80 fails the first test and is
    // condensed, 74 fails both and is compressed.
    member.traits |= face.width >= 87 ? kNarrowTrait : face.width >= 75 ? kCondensedTrait : kCompressedTrait;
  } else if (face.width > 100) {
    member.traits |= kExpandedTrait;
  }
  // The configuration has no small-caps or display property; the style name tells.
  if (containsWord(face.styleName, "small caps") || containsWord(face.styleName, "smallcaps")) {
    member.traits |= kSmallCapsTrait;
  }
  if (containsWord(face.styleName, "poster")) {
    member.traits |= kPosterTrait;
  }
  return member;
}

std::vector<FamilyMember> familyMembers(const std::string& familyName) {
  std::vector<FamilyMember> members;
  for (const auto& face : facesOfFamily(familyName)) {
    if (face.variable || face.postscriptName.empty()) continue;  // its instances are listed one by one
    members.push_back(memberFor(face));
  }
  // Members equal in all three keys keep the file and index order of facesOfFamily. That matters
  // because chooseMember keeps the earlier of two equals.
  std::stable_sort(members.begin(), members.end(), [](const FamilyMember& a, const FamilyMember& b) {
    return std::tie(a.weightStep, a.traits, a.postscriptName) < std::tie(b.weightStep, b.traits, b.postscriptName);
  });
  return members;
}

}  // namespace tarvo::fonts
