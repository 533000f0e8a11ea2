#pragma once
// Reading faces out of font files with FreeType.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::fonts {

struct FaceDetails {
  std::string postscriptName;
  // Nothing when the face has no variation axes; else (axis tag, coordinate) in axis order.
  std::optional<std::vector<std::pair<std::string, double>>> variations;
};

// The face at `faceIndex` of `file` (a named instance in the high 16 bits), or nothing. Its
// PostScript name is never empty: without a valid name ID 6 it is the one the font configuration
// lists the face under.
std::optional<FaceDetails> readFaceDetails(const std::string& file, long faceIndex);

// The index of the first face in `file` whose PostScript name (as readFaceDetails gives it) is
// exactly `postscriptName`, either its own or that of one of its named instances.
std::optional<long> findFaceByPostScriptName(const std::string& file, const std::string& postscriptName);

// Whether the face at `faceIndex` of `file` opens and is stored as sfnt tables.
bool faceIsSfnt(const std::string& file, long faceIndex);

struct SfntTable {
  std::uint32_t tag = 0;
  std::vector<std::uint8_t> bytes;
};

// The face's tables in its own directory order, each copied byte for byte; tables whose bytes
// cannot be read are left out. Nothing when the face cannot be opened.
std::optional<std::vector<SfntTable>> readFaceTables(const std::string& file, long faceIndex);

// A 32-bit tag as its four characters, most significant byte first.
std::string tagText(std::uint32_t tag);

}  // namespace tarvo::fonts
