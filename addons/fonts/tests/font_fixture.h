#pragma once
// A private font configuration over fixture fonts, and a temporary directory for the face cache.
// Made once per test process, before the first font lookup.

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::fonts::testing {

struct FontFixture {
  std::string root;          // private temporary folder of this process
  std::string fontsDir;      // the fonts the configuration lists
  std::string temporaryDir;  // TMPDIR for the face cache
  std::string collection;    // two-face collection: DejaVuSerif + DejaVuSerif-Bold
  std::string dejavuDir = "/usr/share/fonts/truetype/dejavu";
  std::string interRoman;  // the variable fonts as listed in fontsDir
  std::string interItalic;
  std::string type1Mono;          // a Type 1 twin of DejaVu Sans Mono that sorts before the TrueType file
  std::string displayCollection;  // a collection of the Inter Display variable font (name ID 6 with a space)
};

// Sets FONTCONFIG_FILE and TMPDIR for this process on first use.
const FontFixture& fontFixture();

std::vector<std::uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A Type 1 font file (.pfb) with one blank glyph, under the given names.
std::vector<std::uint8_t> buildType1Font(const std::string& familyName, const std::string& fontName,
                                         const std::string& weight);

// A font collection ("ttcf") of the given single-face font files, tables unshared.
std::vector<std::uint8_t> buildCollection(const std::vector<std::string>& fontFiles);

}  // namespace tarvo::fonts::testing
