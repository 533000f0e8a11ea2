// matchFont and faceFile over every family the machine's own font configuration lists: whatever
// matchFont answers, faceFile must serve under the PostScript name matchFont gave, also when the
// face has to be extracted from a collection.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <variant>

#include "app/FontconfigPtr.h"
#include "face_file.h"
#include "face_reader.h"
#include "font_fixture.h"
#include "match_font.h"
#include "sfnt_signature.h"

namespace tarvo::fonts {
namespace {

// The face cache goes to a private temporary folder; the font configuration stays the machine's.
class InstalledFonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/tarvo-installed-fonts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("TMPDIR", root_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  static std::string root_;
};
std::string InstalledFonts::root_;

// Every family name of every installed font, as fc-list lists families.
std::set<std::string> installedFamilies() {
  std::set<std::string> families;
  if (!FcInit()) return families;
  tarvo::app::UniquePtr<FcPattern> all(FcPatternCreate());
  tarvo::app::UniquePtr<FcObjectSet> objects(FcObjectSetBuild(FC_FAMILY, static_cast<char*>(nullptr)));
  tarvo::app::UniquePtr<FcFontSet> set(FcFontList(nullptr, all.get(), objects.get()));
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* name = nullptr;
    for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n) {
      families.insert(reinterpret_cast<const char*>(name));
    }
  }
  return families;
}

std::string servedPath(const std::variant<std::string, FaceFileError>& result) {
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : std::string();
}

TEST_F(InstalledFonts, EveryMatchedFaceIsExtractableUnderItsName) {
  const std::set<std::string> families = installedFamilies();
  ASSERT_FALSE(families.empty());
  int answered = 0;
  for (const auto& family : families) {
    for (double weight : {100.0, 200.0, 300.0, 400.0, 500.0, 600.0, 700.0, 800.0, 900.0}) {
      for (bool italic : {false, true}) {
        SCOPED_TRACE(family + " " + std::to_string(weight) + (italic ? " italic" : ""));
        const auto match = matchFont(family, weight, italic);
        if (!match) continue;
        ++answered;
        EXPECT_FALSE(match->postscriptName.empty());
        for (const auto& path : match->familyPaths) EXPECT_NE(sfntContainerOf(path), SfntContainer::kNone) << path;

        // As installed: a single-face file comes back as it is, a collection's face is extracted.
        const std::string served = servedPath(faceFile(match->path, match->postscriptName));
        ASSERT_FALSE(served.empty()) << match->path << " " << match->postscriptName;
        EXPECT_TRUE(findFaceByPostScriptName(served, match->postscriptName)) << served;

        // The same face inside a collection: only its name leads faceFile to it.
        if (sfntContainerOf(match->path) == SfntContainer::kSingleFace) {
          const std::string collection = root_ + "/" + match->postscriptName + "-" + std::to_string(answered) + ".ttc";
          testing::writeFile(collection, testing::buildCollection({match->path}));
          const std::string extracted = servedPath(faceFile(collection, match->postscriptName));
          ASSERT_FALSE(extracted.empty()) << match->path << " " << match->postscriptName;
          EXPECT_TRUE(findFaceByPostScriptName(extracted, match->postscriptName)) << extracted;
        }
      }
    }
  }
  EXPECT_GT(answered, 0);
}

}  // namespace
}  // namespace tarvo::fonts
