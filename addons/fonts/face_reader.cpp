/*
 * Opens font files through FreeType to report a face's name and axis coordinates, to find a face
 * by name, and to copy out its tables. The functions that take a file each open their own library
 * and face, so no state passes between calls except the face index. An index from
 * findFaceByPostScriptName is what faceIsSfnt and readFaceTables then take. It and readFaceDetails
 * both name faces through postscriptNameOf, and they must go on doing so, or a name reported by
 * one would not be found by the other.
 */
#include "face_reader.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_TRUETYPE_TABLES_H

#include <fontconfig/fontconfig.h>
// fcfreetype.h needs the declarations of fontconfig.h before it.
#include <fontconfig/fcfreetype.h>

#include <memory>

#include "app/FontconfigPtr.h"
#include "app/FreeTypePtr.h"

namespace tarvo::fonts {
namespace {

using Library = app::UniquePtr<FT_LibraryRec_>;
using Face = app::UniquePtr<FT_FaceRec_>;

Library openLibrary() {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return nullptr;
  return Library(library);
}

Face openFace(FT_Library library, const std::string& file, long index) {
  FT_Face face = nullptr;
  if (FT_New_Face(library, file.c_str(), index, &face) != 0) return nullptr;
  return Face(face);
}

// A null text gives an empty string, which matters because FreeType may leave the family or style
// name null.
std::string withoutSpaces(const char* text) {
  std::string out;
  for (const char* c = text; c && *c; ++c) {
    if (*c != ' ') out += *c;
  }
  return out;
}

// The name the font configuration lists the face under, so that a name matching reported is one
// that extraction finds again. FreeType gives none when name ID 6 breaks the PostScript rules
// (a space in it, say); the configuration then makes one of its own, and when even that is
// missing, the family and style with spaces removed stand in.
std::string postscriptNameOf(FT_Face face, const std::string& file, long index) {
  if (const char* name = FT_Get_Postscript_Name(face); name && *name) return name;
  // The index keeps its named-instance bits, so the query describes the instance and not just the
  // face that holds it.
  app::UniquePtr<FcPattern> pattern(
      FcFreeTypeQueryFace(face, reinterpret_cast<const FcChar8*>(file.c_str()), static_cast<unsigned>(index), nullptr));
  FcChar8* listed = nullptr;
  if (pattern && FcPatternGetString(pattern.get(), FC_POSTSCRIPT_NAME, 0, &listed) == FcResultMatch && listed &&
      *listed) {
    return reinterpret_cast<const char*>(listed);
  }
  std::string name = withoutSpaces(face->family_name);
  // "Example Sans" with style "Bold Italic" becomes "ExampleSans-BoldItalic"; without a style
  // there is no hyphen.
  if (const std::string style = withoutSpaces(face->style_name); !style.empty()) name += "-" + style;
  return name;
}

}  // namespace

// 0x77676874 gives "wght".
std::string tagText(std::uint32_t tag) {
  return {static_cast<char>(tag >> 24), static_cast<char>((tag >> 16) & 0xff), static_cast<char>((tag >> 8) & 0xff),
          static_cast<char>(tag & 0xff)};
}

std::optional<FaceDetails> readFaceDetails(const std::string& file, long faceIndex) {
  // Declared before the face and so destroyed after it. FreeType discards a library's faces along
  // with the library, so the face has to go first; the other functions here keep the same order.
  Library library = openLibrary();
  if (!library) return std::nullopt;
  Face face = openFace(library.get(), file, faceIndex);
  if (!face) return std::nullopt;

  FaceDetails details;
  details.postscriptName = postscriptNameOf(face.get(), file, faceIndex);
  FT_MM_Var* master = nullptr;
  // Failing to read the axes is not an error for the caller: the details come back with the name
  // and without variations.
  if (FT_HAS_MULTIPLE_MASTERS(face.get()) && FT_Get_MM_Var(face.get(), &master) == 0) {
    if (master->num_axis > 0) {
      std::vector<FT_Fixed> coordinates(master->num_axis);
      if (FT_Get_Var_Design_Coordinates(face.get(), master->num_axis, coordinates.data()) == 0) {
        std::vector<std::pair<std::string, double>> variations;
        for (FT_UInt i = 0; i < master->num_axis; ++i) {
          // Coordinates are 16.16 fixed-point numbers: 26214400 / 65536 is 400.
          variations.emplace_back(tagText(static_cast<std::uint32_t>(master->axis[i].tag)), coordinates[i] / 65536.0);
        }
        details.variations = std::move(variations);
      }
    }
    // FreeType allocated the axis description, and it has to be released through the library that
    // made it, whether or not the coordinates could be read.
    FT_Done_MM_Var(library.get(), master);
  }
  return details;
}

std::optional<long> findFaceByPostScriptName(const std::string& file, const std::string& postscriptName) {
  Library library = openLibrary();
  if (!library) return std::nullopt;
  Face first = openFace(library.get(), file, 0);
  if (!first) return std::nullopt;
  const long count = first->num_faces;
  for (long index = 0; index < count; ++index) {
    // Face 0 is already open from reading the count, so it is moved into use instead of being
    // opened twice.
    Face face = index == 0 ? std::move(first) : openFace(library.get(), file, index);
    // One face that won't open doesn't end the search; later ones may still match.
    if (!face) continue;
    if (postscriptNameOf(face.get(), file, index) == postscriptName) return index;
    // Matching reports a variable font's named instances by their own names; each names the
    // face that holds it, whose tables are the instance's too.
    const long instances = face->style_flags >> 16;
    for (long instance = 1; instance <= instances; ++instance) {
      // Instances count from 1, since 0 in the high bits means the face itself. Instance 2 of face
      // 1 is (2 << 16) | 1 = 131073.
      const long instanceIndex = (instance << 16) | index;
      Face named = openFace(library.get(), file, instanceIndex);
      if (named && postscriptNameOf(named.get(), file, instanceIndex) == postscriptName) return index;
    }
  }
  return std::nullopt;
}

bool faceIsSfnt(const std::string& file, long faceIndex) {
  Library library = openLibrary();
  if (!library) return false;
  Face face = openFace(library.get(), file, faceIndex);
  // A face that can't be opened also gives false, so false alone doesn't prove another format.
  return face && FT_IS_SFNT(face.get());
}

std::optional<std::vector<SfntTable>> readFaceTables(const std::string& file, long faceIndex) {
  Library library = openLibrary();
  if (!library) return std::nullopt;
  Face face = openFace(library.get(), file, faceIndex);
  if (!face || !FT_IS_SFNT(face.get())) return std::nullopt;

  std::vector<SfntTable> tables;
  FT_ULong tableCount = 0;
  // With a null tag pointer FreeType ignores the index and returns the number of tables through
  // the length argument.
  FT_Sfnt_Table_Info(face.get(), 0, nullptr, &tableCount);
  for (FT_UInt i = 0; i < tableCount; ++i) {
    FT_ULong tag = 0, length = 0;
    if (FT_Sfnt_Table_Info(face.get(), i, &tag, &length) != 0) continue;
    SfntTable table;
    table.tag = static_cast<std::uint32_t>(tag);
    FT_ULong size = 0;
    // Called with a size of 0, this only reports the table's length; the second call copies the
    // bytes.
    if (FT_Load_Sfnt_Table(face.get(), tag, 0, nullptr, &size) != 0) continue;
    table.bytes.resize(size);
    // An empty table skips the second call, which with size 0 would be another length query, and
    // is still kept in the list.
    if (size > 0 && FT_Load_Sfnt_Table(face.get(), tag, 0, table.bytes.data(), &size) != 0) continue;
    tables.push_back(std::move(table));
  }
  return tables;
}

}  // namespace tarvo::fonts
