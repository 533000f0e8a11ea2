#include "match_font.h"

#include <gtest/gtest.h>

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
  const std::vector<std::string> expected = {dejavu("DejaVuSans.ttf"),           dejavu("DejaVuSans-Bold.ttf"),
                                             dejavu("DejaVuSans-BoldOblique.ttf"), dejavu("DejaVuSans-ExtraLight.ttf"),
                                             dejavu("DejaVuSans-Oblique.ttf"),     dejavu("DejaVuSansCondensed-Bold.ttf"),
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

TEST(MatchFont, UnknownFamiliesGiveNothing) {
  fontFixture();
  for (const char* family : {"No Such Family", "", "DejaVu"}) EXPECT_FALSE(matchFont(family, 400, false)) << family;
}

}  // namespace
}  // namespace tarvo::fonts
