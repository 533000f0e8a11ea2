#pragma once
// What the first four bytes of a font file say about its container.

#include <string>

namespace tarvo::fonts {

enum class SfntContainer {
  kNone,        // not an sfnt: Type 1, WOFF, bitmap formats, unreadable or short files
  kSingleFace,  // TrueType or OpenType/CFF: 00 01 00 00, "OTTO" or "true"
  kCollection,  // "ttcf": several sfnt faces in one file
};

// Reads four bytes of `path` and nothing more.
SfntContainer sfntContainerOf(const std::string& path);

}  // namespace tarvo::fonts
