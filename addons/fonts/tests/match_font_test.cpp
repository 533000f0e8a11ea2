#include "match_font.h"

#include <gtest/gtest.h>

#include "face_file.h"
#include "face_reader.h"
#include "font_fixture.h"

namespace tarvo::fonts {
namespace {

using testing::fontFixture;

std::string dejavu(const char* file) { return fontFixture().fontsDir + "/" + file; }

double axisValue(const FontMatch& match, const std::string& tag) {
  for (const auto& [axis, value] : *match.variations) {
    if (axis == tag) return value;
  }
  ADD_FAILURE() << "no axis " << tag;
  return -1;
}

TEST(MatchFont, MapsWeightsOntoAVariableFontsInstances) {
  fontFixture();
  struct Case {
    double weight;
    double wght;  // the chosen instance's weight axis
  };
  const Case cases[] = {{100, 100}, {200, 200}, {300, 300}, {400, 400}, {500, 500}, {600, 600}, {700, 700},
                        {800, 800}, {900, 900}, {250, 300}, {450, 500}, {0, 400},   {1000, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weight);
    const auto match = matchFont("Inter", c.weight, false);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->path, fontFixture().interRoman);
    ASSERT_TRUE(match->variations);
    EXPECT_DOUBLE_EQ(axisValue(*match, "wght"), c.wght);
    EXPECT_FALSE(match->postscriptName.empty());
    EXPECT_EQ(match->familyPaths, (std::vector<std::string>{fontFixture().interRoman, fontFixture().interItalic}));
  }
}

TEST(MatchFont, ItalicAskedChoosesOnlyItalicFaces) {
  fontFixture();
  const auto italic = matchFont("Inter", 700, true);
  ASSERT_TRUE(italic);
  EXPECT_EQ(italic->path, fontFixture().interItalic);
  EXPECT_DOUBLE_EQ(axisValue(*italic, "wght"), 700);
  EXPECT_EQ(italic->familyPaths.front(), fontFixture().interItalic);
  EXPECT_EQ(italic->familyPaths.size(), 2u);

  // A family without italic members has nothing for italic and a face otherwise.
  EXPECT_FALSE(matchFont("DejaVu Sans Mono", 400, true));
  const auto upright = matchFont("DejaVu Sans Mono", 400, false);
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->postscriptName, "DejaVuSansMono");
}

TEST(MatchFont, PrefersPlainMembersOfADebianFamily) {
  fontFixture();
  struct Case {
    const char* family;
    double weight;
    bool italic;
    const char* postscriptName;
    const char* file;
  };
  const Case cases[] = {
      {"DejaVu Sans", 400, false, "DejaVuSans", "DejaVuSans.ttf"},
      {"dejavu sans", 400, false, "DejaVuSans", "DejaVuSans.ttf"},  // names match as the configuration matches
      {"DejaVu Sans", 700, false, "DejaVuSans-Bold", "DejaVuSans-Bold.ttf"},  // not the condensed bold
      {"DejaVu Sans", 400, true, "DejaVuSans-Oblique", "DejaVuSans-Oblique.ttf"},
      {"DejaVu Sans", 800, true, "DejaVuSans-BoldOblique", "DejaVuSans-BoldOblique.ttf"},
      {"DejaVu Sans", 200, false, "DejaVuSans-ExtraLight", "DejaVuSans-ExtraLight.ttf"},
      {"DejaVu Sans Condensed", 700, false, "DejaVuSansCondensed-Bold", "DejaVuSansCondensed-Bold.ttf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.weight));
    const auto match = matchFont(c.family, c.weight, c.italic);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->postscriptName, c.postscriptName);
    EXPECT_EQ(match->path, dejavu(c.file));
    EXPECT_FALSE(match->variations);  // no axes
    EXPECT_EQ(match->familyPaths.front(), match->path);
  }
}

TEST(MatchFont, FamilyPathsHoldEachFileOnce) {
  fontFixture();
  const auto sans = matchFont("DejaVu Sans", 400, false);
  ASSERT_TRUE(sans);
  const std::vector<std::string> expected = {dejavu("DejaVuSans.ttf"),
                                             dejavu("DejaVuSans-Bold.ttf"),
                                             dejavu("DejaVuSans-BoldOblique.ttf"),
                                             dejavu("DejaVuSans-ExtraLight.ttf"),
                                             dejavu("DejaVuSans-Oblique.ttf"),
                                             dejavu("DejaVuSansCondensed-Bold.ttf"),
                                             dejavu("DejaVuSansCondensed.ttf")};
  EXPECT_EQ(sans->familyPaths, expected);

  // Two faces in one collection: the collection is listed once.
  const auto serif = matchFont("DejaVu Serif", 700, false);
  ASSERT_TRUE(serif);
  EXPECT_EQ(serif->postscriptName, "DejaVuSerif-Bold");
  EXPECT_EQ(serif->path, fontFixture().collection);
  EXPECT_EQ(serif->familyPaths, std::vector<std::string>{fontFixture().collection});
  const auto serifRegular = matchFont("DejaVu Serif", 400, false);
  ASSERT_TRUE(serifRegular);
  EXPECT_EQ(serifRegular->postscriptName, "DejaVuSerif");
}

// What matchFont answers, faceFile must serve under the name matchFont gave.
void expectExtractable(const FontMatch& match) {
  EXPECT_FALSE(match.postscriptName.empty());
  const auto file = faceFile(match.path, match.postscriptName);
  ASSERT_TRUE(std::holds_alternative<std::string>(file)) << match.path << " " << match.postscriptName;
  EXPECT_TRUE(findFaceByPostScriptName(std::get<std::string>(file), match.postscriptName)) << match.postscriptName;
}

TEST(MatchFont, NeverOffersFacesOfNonSfntFiles) {
  fontFixture();
  // The Type 1 twin of DejaVuSansMono.ttf has the same family, style and name and is listed first.
  for (double weight : {400.0, 700.0}) {
    SCOPED_TRACE(weight);
    const auto mono = matchFont("DejaVu Sans Mono", weight, false);
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->path.substr(mono->path.size() - 4), ".ttf");
    for (const auto& path : mono->familyPaths) EXPECT_NE(path, fontFixture().type1Mono);
    expectExtractable(*mono);
  }
}

TEST(MatchFont, NamesFacesWhoseOwnPostScriptNameIsInvalid) {
  fontFixture();
  // Inter Display's name ID 6 holds a space, so FreeType gives no PostScript name; the collection
  // makes faceFile look the name up instead of returning the file as it is.
  for (double weight : {400.0, 700.0, 100.0}) {
    SCOPED_TRACE(weight);
    const auto display = matchFont("Inter Display", weight, false);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->path, fontFixture().displayCollection);
    EXPECT_EQ(display->postscriptName, "Inter-Display");  // the name the font configuration lists
    expectExtractable(*display);
  }
  // Instances of a variable font inside a collection are found by their own names.
  const std::string interCollection = fontFixture().root + "/InterInstances.ttc";
  testing::writeFile(interCollection, testing::buildCollection({fontFixture().interRoman}));
  const auto bold = readFaceDetails(fontFixture().interRoman, 7 << 16);  // the Bold instance
  ASSERT_TRUE(bold);
  EXPECT_EQ(findFaceByPostScriptName(interCollection, bold->postscriptName), 0);
}

TEST(MatchFont, UnknownFamiliesGiveNothing) {
  fontFixture();
  for (const char* family : {"No Such Family", "", "DejaVu"}) EXPECT_FALSE(matchFont(family, 400, false)) << family;
}

}  // namespace
}  // namespace tarvo::fonts
