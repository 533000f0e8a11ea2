/*
 * Checks how frame art JSON is decoded into typed records, how poses are looked up and how
 * placements compare. The edit tables start from minimalArt(), which is valid, change it for one
 * case, directly or through posePointer(), and decode the dumped text, so a failure points at that
 * one change. Rejections are judged by the message of FrameArtError, which has to contain the JSON
 * path of the offending value. The last two tests turn to real art, read from the source tree and
 * through loadFrameArt().
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "frame_art.h"

namespace tarvo::frame {
namespace {

using nlohmann::json;

// Builds one shadow record whose values all lie inside the decoder's ranges, so that a test can
// push a single field out of range and know which one was refused.
json shadowJson(bool inset = false) {
  return {{"inset", inset}, {"x", 0}, {"y", 1}, {"blur", 2}, {"spread", 0}, {"color", {0, 0, 0, 0.5}}};
}

// The smallest art that exercises every record once.
json minimalArt() {
  // Several expected messages depend on these sizes. The screen is 100 wide, so its radii may
  // reach 50; the pose below is 120 wide, so its radii may reach 60. Change a size here and those
  // limits change with it.
  json screen = {{"x", 10}, {"y", 10}, {"width", 100}, {"height", 200}, {"radii", {8, 8, 8, 8}}};
  json pose = {{"kind", "phone"},
               {"width", 120},
               {"height", 220},
               {"radii", {12, 12, 12, 12}},
               {"screen", screen},
               {"buttons", json::array({{{"side", "left"}, {"top", 40}, {"height", 20}, {"width", 3}}})},
               {"home", {{"top", 180}, {"left", 40}, {"size", 30}}}};
  // The lists that hold a single record are spelt json::array(...) because a bare brace list
  // around one json value can be taken as a copy of that value instead of an array with one
  // element.
  json stop = {{"color", {1, 1, 1, 1}}, {"at", 0}};
  return {
      {"defaultDevice", "phone"},
      {"minScale", 0.25},
      {"reserve", {{"leftPad", 1}, {"rightPad", 2}, {"topPad", 3}, {"bottomPad", 4}}},
      {"bodyColor", {0.1, 0.1, 0.1, 1}},
      {"bodyShadow", json::array({shadowJson()})},
      {"rings", {{"phone", json::array({shadowJson(true)})}}},
      {"sideButton",
       {{"color", {0.2, 0.2, 0.2, 1}},
        {"radius", 1.5},
        {"hoverGrowth", 1.5},
        {"hoverMs", 160},
        {"hitPad", {{"outward", 10}, {"along", 6}}},
        {"shadow", {{"left", json::array({shadowJson()})}}},
        {"clip", {{"left", {{"top", 1}, {"right", 0}, {"bottom", 1}, {"left", 4}}}}}}},
      {"legacy",
       {{"body", {{"angle", 90}, {"stops", json::array({stop})}}},
        {"home", {{"x", 0.5}, {"y", 0.3}, {"stops", json::array({stop})}}},
        {"homeShadow", json::array({shadowJson()})},
        {"glyph", {{"size", 13.5}, {"radius", 3}, {"shadow", json::array({shadowJson(true)})}}}}},
      {"devices", {{"phone", {{"poses", {{"bezels:portrait", pose}}}}}}},
  };
}

// Returns a reference into the caller's art, so edits through it change that art in place. The
// operator[] of a mutable json creates keys that are absent, so a misspelt key would add an empty
// entry rather than fail.
json& posePointer(json& art) { return art["devices"]["phone"]["poses"]["bezels:portrait"]; }

// Puts the first body shadow exactly on its bounds: offsets and spread at plus or minus 256, blur
// at its maximum of 256, and colour parts at 0 and 1. It replaces the whole record, so every field
// has to be given.
void shadowAtLimits(json& art) {
  art["bodyShadow"][0] = {{"inset", false}, {"x", -256},      {"y", 256},
                          {"blur", 256},    {"spread", -256}, {"color", {0, 1, 0, 1}}};
}

// Reads back one or more values from each part of the art, so a record that is decoded into the
// wrong place shows up here and not only in the painting.
TEST(FrameArtDecoding, ReadsEveryRecordOfAValidFile) {
  const Art art = decodeFrameArt(minimalArt().dump());
  EXPECT_EQ(art.defaultDevice, "phone");
  EXPECT_EQ(art.reserve.bottomPad, 4);
  ASSERT_EQ(art.bodyShadow.size(), 1u);
  // Exact comparison works because 0.5, like the 13.5 below, has an exact binary form and survives
  // the trip through text.
  EXPECT_EQ(art.bodyShadow[0].color[3], 0.5);
  EXPECT_TRUE(art.rings.at("phone")[0].inset);
  EXPECT_EQ(art.sideButton.hitPad.along, 6);
  EXPECT_EQ(art.sideButton.clip.at("left").left, 4);
  EXPECT_EQ(art.legacy.glyph.size, 13.5);
  const Pose& pose = art.devices.at("phone").poses.at("bezels:portrait");
  EXPECT_EQ(pose.width, 120);  // an integer reads like a fraction
  // An assertion rather than an expectation, because the lines below dereference buttons and home
  // and must not run when either is empty.
  ASSERT_TRUE(pose.buttons && pose.home && pose.radii);
  EXPECT_EQ((*pose.buttons)[0].side, "left");
  EXPECT_EQ(pose.home->size, 30);
  EXPECT_EQ(pose.screen.radii.size(), 4u);
}

// An optional key may be left out or set to null with the same result. Radii are optional only for
// a pose of kind "bare"; the rejection table shows that the phone pose must have them.
TEST(FrameArtDecoding, AcceptsAbsentOrNullOptionalsAndUnknownKeys) {
  const std::vector<std::function<void(json&)>> edits = {
      [](json& a) {
        posePointer(a).erase("buttons");
        posePointer(a).erase("home");
      },
      [](json& a) {
        posePointer(a)["buttons"] = nullptr;
        posePointer(a)["home"] = nullptr;
      },
      [](json& a) {
        posePointer(a)["kind"] = "bare";
        posePointer(a)["radii"] = nullptr;
      },
      [](json& a) {
        posePointer(a)["kind"] = "bare";
        posePointer(a).erase("radii");
      },
      [](json& a) {
        a["comment"] = "ignored";
        posePointer(a)["future"] = {1, 2};
        // The extra key holds a boolean inside a record of numbers, which shows that unknown keys
        // are not checked for type either.
        a["reserve"]["x"] = true;
      },
      [](json& a) { a["devices"] = json::object(); },
  };
  // Each edit gets a fresh copy of the art, so edits cannot add up. They carry no names, hence the
  // index in the failure message.
  for (size_t i = 0; i < edits.size(); ++i) {
    json art = minimalArt();
    edits[i](art);
    EXPECT_NO_THROW(decodeFrameArt(art.dump())) << "edit " << i;
  }
  // Not throwing is not enough: null has to leave the optional unset, which is different from a
  // present but empty list of buttons.
  json noButtons = minimalArt();
  posePointer(noButtons)["buttons"] = nullptr;
  EXPECT_FALSE(decodeFrameArt(noButtons.dump()).devices.at("phone").poses.at("bezels:portrait").buttons);
}

// Covers missing keys, wrong types and wrong lengths. Values are not converted: 0 is no boolean
// and "390" is no number.
TEST(FrameArtDecoding, RejectsMalformedArtNamingWhere) {
  const struct {
    const char* what;
    std::function<void(json&)> edit;
    // Only a part of the message is matched. Where it begins with a slash it may be the tail of a
    // longer path, so "/width\" must be a number" matches the full path of the pose's width.
    const char* message;
  } cases[] = {
      {"pose without screen", [](json& a) { posePointer(a).erase("screen"); },
       "/devices/phone/poses/bezels:portrait/screen\" is missing"},
      {"inset as 0", [](json& a) { a["bodyShadow"][0]["inset"] = 0; }, "/bodyShadow/0/inset\" must be true or false"},
      {"inset as text", [](json& a) { a["rings"]["phone"][0]["inset"] = "false"; }, "/rings/phone/0/inset"},
      {"width as text", [](json& a) { posePointer(a)["width"] = "390"; }, "/width\" must be a number"},
      {"required null", [](json& a) { a["minScale"] = nullptr; }, "/minScale\" must be a number"},
      {"missing root key", [](json& a) { a.erase("legacy"); }, "/legacy\" is missing"},
      {"key spelt differently",
       [](json& a) {
         // Keys are matched by exact case: "Along" counts as an unknown key and is ignored, so the
         // error reported is the missing "along".
         a["sideButton"]["hitPad"].erase("along");
         a["sideButton"]["hitPad"]["Along"] = 6;
       },
       "/sideButton/hitPad/along\" is missing"},
      {"three screen radii",
       [](json& a) {
         posePointer(a)["screen"]["radii"] = {1, 2, 3};
       },
       "/screen/radii\" must hold at least 4"},
      {"body pose without radii", [](json& a) { posePointer(a).erase("radii"); }, "bezels:portrait/radii\" is missing"},
      {"short colour",
       [](json& a) {
         a["bodyColor"] = {0, 0, 0};
       },
       "/bodyColor\" must hold at least 4"},
      {"five-part stop colour",
       [](json& a) {
         // The message differs from the one for the body colour: a stop's colour has to hold
         // exactly 4 numbers, so a fifth is an error and not an ignored extra.
         a["legacy"]["body"]["stops"][0]["color"] = {1, 1, 1, 1, 1};
       },
       "/legacy/body/stops/0/color\" must hold exactly 4"},
      {"buttons not an array", [](json& a) { posePointer(a)["buttons"] = json::object(); },
       "/buttons\" must be an array"},
      {"devices not a map", [](json& a) { a["devices"] = json::array(); }, "/devices\" must be an object"},
  };
  for (const auto& c : cases) {
    json art = minimalArt();
    c.edit(art);
    // A plain try block is used instead of EXPECT_THROW because the message has to be inspected.
    // An exception of another type is not caught here and fails the test.
    try {
      decodeFrameArt(art.dump());
      ADD_FAILURE() << c.what << ": decoded";
    } catch (const FrameArtError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // These inputs cannot be made by editing a valid art: empty or broken text, a root that is not
  // an object, and a number too large for a double. Each has to surface as FrameArtError, so the
  // JSON parser's own exceptions must not reach the caller.
  for (const char* text : {"", "{", "[1, 2]", "{\"defaultDevice\": }", "null", "{\"minScale\": 1e999}"})
    EXPECT_THROW(decodeFrameArt(text), FrameArtError) << text;
}

// Every value here has the right type but lies outside its range. Some limits are fixed, such as
// 4096 for lengths; others come from a neighbouring value, such as a glyph radius of at most 6.75,
// half of the size 13.5.
TEST(FrameArtDecoding, RejectsValuesOutsideSaneRangesNamingWhere) {
  const struct {
    const char* what;
    std::function<void(json&)> edit;
    // The text also pins the order of checks. A screen x of 1e7 fails the fixed range of -4096 to
    // 4096, while a screen width of 4000 passes the fixed limit and is then refused against the
    // pose's width of 120.
    const char* message;
  } cases[] = {
      {"negative pose width", [](json& a) { posePointer(a)["width"] = -120; },
       "\"/devices/phone/poses/bezels:portrait/width\" must be above 0 and at most 4096"},
      {"zero pose height", [](json& a) { posePointer(a)["height"] = 0; }, "bezels:portrait/height\" must be above 0"},
      {"huge pose", [](json& a) { posePointer(a)["height"] = 1e6; }, "bezels:portrait/height\" must be above 0"},
      {"radius of 1e9", [](json& a) { posePointer(a)["radii"][2] = 1e9; },
       "\"/devices/phone/poses/bezels:portrait/radii/2\" must be from 0 to 60 (half the pose's smaller side)"},
      {"negative radius", [](json& a) { posePointer(a)["radii"][0] = -1; }, "bezels:portrait/radii/0\" must be from 0"},
      {"screen radius past its side", [](json& a) { posePointer(a)["screen"]["radii"][3] = 51; },
       "/screen/radii/3\" must be from 0 to 50 (half the screen's smaller side)"},
      {"negative screen width", [](json& a) { posePointer(a)["screen"]["width"] = -1; },
       "/screen/width\" must be above 0"},
      {"screen far away", [](json& a) { posePointer(a)["screen"]["x"] = 1e7; },
       "/screen/x\" must be from -4096 to 4096"},
      {"screen wider than the body", [](json& a) { posePointer(a)["screen"]["width"] = 4000; },
       "/screen/width\" must be above 0 and at most 120 (the pose's width)"},
      {"screen taller than the body", [](json& a) { posePointer(a)["screen"]["height"] = 4000; },
       "/screen/height\" must be above 0 and at most"},
      {"screen past the body's left edge", [](json& a) { posePointer(a)["screen"]["x"] = -1; },
       "/screen/x\" must be from 0 to"},
      {"screen past the body's bottom", [](json& a) { posePointer(a)["screen"]["y"] = 4000; },
       "/screen/y\" must be from 0 to"},
      {"button on no side", [](json& a) { posePointer(a)["buttons"][0]["side"] = "up"; },
       "/buttons/0/side\" must be \"left\", \"right\", \"top\" or \"bottom\""},
      {"blur of 1e7", [](json& a) { a["bodyShadow"][0]["blur"] = 1e7; },
       "\"/bodyShadow/0/blur\" must be from 0 to 256"},
      {"negative blur", [](json& a) { a["rings"]["phone"][0]["blur"] = -2; }, "\"/rings/phone/0/blur\" must be from 0"},
      {"huge spread", [](json& a) { a["legacy"]["homeShadow"][0]["spread"] = -1e5; }, "/legacy/homeShadow/0/spread\""},
      {"huge offset", [](json& a) { a["sideButton"]["shadow"]["left"][0]["x"] = 300; },
       "/sideButton/shadow/left/0/x\""},
      {"colour above 1", [](json& a) { a["bodyColor"][1] = 2; }, "\"/bodyColor/1\" must be from 0 to 1"},
      {"negative alpha", [](json& a) { a["bodyShadow"][0]["color"][3] = -0.5; }, "\"/bodyShadow/0/color/3\""},
      {"stop past the end", [](json& a) { a["legacy"]["home"]["stops"][0]["at"] = 1.5; }, "/legacy/home/stops/0/at\""},
      {"negative button width", [](json& a) { posePointer(a)["buttons"][0]["width"] = -3; },
       "/buttons/0/width\" must be above 0"},
      {"home of no size", [](json& a) { posePointer(a)["home"]["size"] = 0; },
       "bezels:portrait/home/size\" must be above 0"},
      {"glyph radius past its size", [](json& a) { a["legacy"]["glyph"]["radius"] = 7; },
       "\"/legacy/glyph/radius\" must be from 0 to 6.75 (half the glyph's size)"},
      {"huge clip", [](json& a) { a["sideButton"]["clip"]["left"]["left"] = 1e9; }, "/sideButton/clip/left/left\""},
      {"side button radius of 1e9", [](json& a) { a["sideButton"]["radius"] = 1e9; }, "\"/sideButton/radius\" must be"},
      {"no hover growth", [](json& a) { a["sideButton"]["hoverGrowth"] = 0; },
       "\"/sideButton/hoverGrowth\" must be above 0"},
      {"negative hover time", [](json& a) { a["sideButton"]["hoverMs"] = -1; }, "\"/sideButton/hoverMs\""},
      {"negative reserve", [](json& a) { a["reserve"]["topPad"] = -4; }, "\"/reserve/topPad\" must be from 0 to 4096"},
      {"zero minimum scale", [](json& a) { a["minScale"] = 0; }, "\"/minScale\" must be above 0 and at most 16"},
      {"gradient centre outside", [](json& a) { a["legacy"]["home"]["x"] = -0.5; }, "\"/legacy/home/x\""},
  };
  for (const auto& c : cases) {
    json art = minimalArt();
    c.edit(art);
    try {
      decodeFrameArt(art.dump());
      ADD_FAILURE() << c.what << ": decoded";
    } catch (const FrameArtError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // The limits themselves are sane values.
  json edge = minimalArt();
  // 60 is exactly half of the pose's smaller side of 120, so it is the largest radius allowed; 0
  // is the smallest. Both ends are inclusive.
  posePointer(edge)["radii"] = {60, 0, 60, 0};
  shadowAtLimits(edge);
  EXPECT_NO_THROW(decodeFrameArt(edge.dump()));
}

// A key is the variant, a colon and the pose name. The first argument of poseKey() chooses between
// "bezels" and "bare".
TEST(FramePoseKeys, ResolveVariantAndPoseName) {
  EXPECT_EQ(poseKey(true, "portrait"), "bezels:portrait");
  EXPECT_EQ(poseKey(false, "landscape-left"), "bare:landscape-left");

  json text = minimalArt();
  // This is a copy, so changing its kind leaves the original phone pose as it was. It keeps its
  // radii, which a bare pose may have but does not need.
  json bare = posePointer(text);
  bare["kind"] = "bare";
  text["devices"]["phone"]["poses"]["bare:landscape-left"] = bare;
  const Art art = decodeFrameArt(text.dump());
  const struct {
    const char* device;
    const char* key;
    bool found;
    const char* kind;
  } cases[] = {
      {"phone", "bezels:portrait", true, "phone"},
      {"phone", "bare:landscape-left", true, "bare"},
      {"phone", "bare:portrait", false, ""},
      {"phone", "bezels: portrait", false, ""},  // nothing between variant and name
      {"Phone", "bezels:portrait", false, ""},
      {"tablet", "bezels:portrait", false, ""},
  };
  for (const auto& c : cases) {
    // Lookup is exact and has no fallback: "Phone" differs from "phone", and an unknown device
    // gives no pose even though the art names a default device.
    const auto pose = findPose(art, c.device, c.key);
    ASSERT_EQ(pose.has_value(), c.found) << c.device << " " << c.key;
    if (pose) {
      EXPECT_EQ(pose->kind, c.kind);
    }
  }
}

// Equality follows the rules of floating-point numbers. A comparison of raw bytes would get both
// special cases wrong: it would tell 0.0 from -0.0 and call a NaN equal to itself.
TEST(FramePlacementEquality, ComparesFieldByField) {
  const Placement a{64.5, 10, 24, 24, 0.925, 0, 0};
  Placement b = a;
  EXPECT_TRUE(a == b);
  b.offsetX = -0.0;  // the sign of a zero does not matter
  EXPECT_TRUE(a == b);
  b.scale = 0.93;
  EXPECT_FALSE(a == b);
  Placement n = a;
  n.translateY = NAN;
  EXPECT_FALSE(n == n);  // NaN never compares equal
}

// The art the install tree ships: the devices the catalogue offers, each with every pose.
class FrameShippedArt : public ::testing::Test {
 protected:
  // Decodes the file anew on each call, without the shared copy that loadFrameArt() keeps. If the
  // file cannot be opened the text stays empty, and decodeFrameArt() throws on empty text, so the
  // test fails rather than passing on empty art.
  static Art read() {
    std::ifstream in(std::string(TARVO_TEST_SOURCE_DIR) + "/../../resources/frame-art.json");
    std::ostringstream text;
    text << in.rdbuf();
    return decodeFrameArt(text.str());
  }
};

TEST_F(FrameShippedArt, CoversPhoneTabletFoldableAndLegacyPoses) {
  const Art art = read();
  // The decoding tests accept an art with an empty device map, so decoding alone does not prove
  // that the default device exists.
  EXPECT_TRUE(art.devices.count(art.defaultDevice));
  for (const char* device : {"phone", "tablet", "duo", "classic"}) {
    for (const char* key : {"bezels:portrait", "bezels:landscape-left", "bezels:landscape-right", "bare:portrait",
                            "bare:landscape-left", "bare:landscape-right"}) {
      EXPECT_TRUE(findPose(art, device, key)) << device << " " << key;
    }
  }
  // The "book" pose is checked only for "duo" and only with bezels, so it stays out of the loop of
  // shared keys.
  EXPECT_TRUE(findPose(art, "duo", "bezels:book"));
  EXPECT_EQ(findPose(art, "classic", "bezels:portrait")->kind, "legacy");
  EXPECT_TRUE(findPose(art, "classic", "bezels:portrait")->home);
}

TEST_F(FrameShippedArt, LoadsOnceFromTheInstallTree) {
  // Test binaries sit in tests/ beside share/tarvo, where the build copies the art.
  const Art& first = loadFrameArt();
  // Compares addresses, not contents: both calls have to return the same object, so the art is not
  // decoded again.
  EXPECT_EQ(&first, &loadFrameArt());
  EXPECT_EQ(first.devices.size(), read().devices.size());
}

}  // namespace
}  // namespace tarvo::frame
