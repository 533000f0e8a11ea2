/*
 * Runs the real text recogniser over drawn pictures and checks the JSON that comes back. Most
 * tests go through a small wrapper with a shared picture of one centred line, varying the
 * orientation or the settings, and then check the text found, its normalised box, or the error. A
 * wider picture with two lines is used for regions of interest. The tests need the recogniser's
 * English data installed, since each successful read starts with it.
 */
#include "text_recognition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_images.h"

namespace tarvo::vision {
namespace {

using nlohmann::json;
using testing::RgbaImage;

const RgbaImage& helloImage() {
  // Drawn on first use and then shared, so the tests must treat it as read only.
  static const RgbaImage image = testing::textImage("HELLO 123", 480, 120, 56);
  return image;
}

// The drawn pictures are opaque, so they meet the premultiplied alpha that the function expects.
// Returning plain json sorts the members by name, which is why the member order test does not use
// this wrapper.
json recognize(const RgbaImage& image, std::uint32_t orientation, const json& settings = json::object()) {
  return recognizeTextInImage(image.pixels.data(), image.width, image.height, orientation, settings);
}

// The slack absorbs rounding in sums such as x + w, which may land a hair above 1.
bool inUnitRange(double v) { return v >= -1e-9 && v <= 1 + 1e-9; }

// The observation whose best candidate holds `text`, checked for sound normalised geometry.
void expectText(const json& result, const std::string& text) {
  // A fatal assertion only leaves this helper, not the calling test, which then goes on to its
  // next check.
  ASSERT_FALSE(result.contains("error")) << result.dump();
  ASSERT_TRUE(result["revision"].is_number_unsigned());
  EXPECT_GT(result["revision"].get<unsigned>(), 0u);
  const json* found = nullptr;
  for (const auto& observation : result["observations"]) {
    // The pointer stays valid because the result outlives this helper and is not changed here.
    if (observation["candidates"][0]["string"].get<std::string>().find(text) != std::string::npos) found = &observation;
  }
  ASSERT_NE(found, nullptr) << result.dump();
  const json& o = *found;
  const double confidence = o["confidence"];
  EXPECT_GT(confidence, 0);
  EXPECT_LE(confidence, 1);
  const double x = o["boundingBox"][0], y = o["boundingBox"][1], w = o["boundingBox"][2], h = o["boundingBox"][3];
  for (double v : {x, y, w, h, x + w, y + h}) EXPECT_TRUE(inUnitRange(v)) << o.dump();
  EXPECT_GT(w, h);  // a line of text lies across the upright picture
  // Text drawn in the middle of the picture: origin bottom left, y upward.
  EXPECT_LT(y, 0.5);
  EXPECT_GT(y + h, 0.5);
  EXPECT_LT(x, 0.5);
  EXPECT_GT(x + w, 0.5);
  EXPECT_DOUBLE_EQ(o["topLeft"][0].get<double>(), x);
  // With y growing upward, the top corners lie at y + h and the bottom corners at y.
  EXPECT_DOUBLE_EQ(o["topLeft"][1].get<double>(), y + h);
  EXPECT_DOUBLE_EQ(o["bottomRight"][0].get<double>(), x + w);
  EXPECT_DOUBLE_EQ(o["bottomRight"][1].get<double>(), y);
}

TEST(RecognizeText, FindsTextAtOrientations1And6) {
  expectText(recognize(helloImage(), 1), "HELLO 123");
  // The stored buffer is 120 x 480, so the checks pass only if both the text and its box refer to
  // the upright 480 x 120 picture.
  expectText(recognize(testing::storedForOrientation6(helloImage()), 6), "HELLO 123");
}

TEST(RecognizeText, SettingsThatStillRecognise) {
  const json cases[] = {
      json::parse(R"({"level": 1})"),
      json::parse(R"({"level": 0, "languages": ["en-US"], "correction": true, "customWords": ["HELLO"]})"),
      json::parse(R"({"automaticLanguage": true, "minimumTextHeight": 0.1})"),
      json::parse(R"({"regionOfInterest": [0, 0, 1, 1]})"),
      json::parse(R"({"regionOfInterest": [0.5, 0.5, 0, 0]})"),  // no size: the whole image
  };
  for (const auto& settings : cases) {
    SCOPED_TRACE(settings.dump());
    expectText(recognize(helloImage(), 1, settings), "HELLO 123");
  }
}

TEST(RecognizeText, SettingsThatFindNothing) {
  const json cases[] = {
      json::parse(R"({"minimumTextHeight": 0.9})"),
      json::parse(R"({"regionOfInterest": [0, 0.85, 1, 0.15]})"),  // the blank top strip
  };
  for (const auto& settings : cases) {
    const json result = recognize(helloImage(), 1, settings);
    ASSERT_FALSE(result.contains("error")) << result.dump();
    EXPECT_TRUE(result["observations"].empty()) << settings.dump() << " " << result.dump();
  }
}

// Two lines of different sizes across a wide picture: a region of interest reads the lines
// inside it, and their boxes are places in the whole picture.
TEST(RecognizeText, RegionOfInterestReadsTheLinesInsideIt) {
  const std::string first = "The quick brown fox 42", second = "jumps over 7 lazy dogs.";
  const RgbaImage image = testing::textLinesImage({{first, 40, 20, 70}, {second, 28, 20, 150}}, 800, 200);
  // Normalised heights of the lines' middles, origin at the bottom.
  const double firstMiddle = 1 - 57.0 / 200, secondMiddle = 1 - 140.0 / 200;
  struct Case {
    std::vector<double> region;
    std::vector<std::string> lines;
  };
  // A split at 0.5 falls on row 100 and one at 0.45 on row 110, both in the gap between the lines.
  // The 0.01 left edge is column 8, still clear of the text at 20.
  const Case cases[] = {
      {{0, 0.5, 1, 0.5}, {first}},       {{0, 0.45, 1, 0.55}, {first}}, {{0, 0.5, 0.9, 0.5}, {first}},
      {{0.01, 0.5, 0.99, 0.5}, {first}}, {{0, 0, 1, 0.5}, {second}},    {{0, 0, 1, 0.45}, {second}},
      {{0, 0, 1, 1}, {first, second}},
  };
  for (const auto& c : cases) {
    const json settings = {{"regionOfInterest", c.region}};
    SCOPED_TRACE(settings.dump());
    const json result = recognize(image, 1, settings);
    ASSERT_FALSE(result.contains("error")) << result.dump();
    std::vector<std::string> lines;
    for (const auto& observation : result["observations"]) lines.push_back(observation["candidates"][0]["string"]);
    // Comparing whole lists also fixes the order, upper line first, and catches a line from
    // outside the region.
    EXPECT_EQ(lines, c.lines) << result.dump();
    // The box checks below pair lines by index, so they mean nothing once the lists differ.
    if (lines != c.lines) continue;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const json& o = result["observations"][i];
      const double x = o["boundingBox"][0], y = o["boundingBox"][1], w = o["boundingBox"][2], h = o["boundingBox"][3];
      const double middle = lines[i] == first ? firstMiddle : secondMiddle;
      // Catches boxes left relative to the region: for the lower half, forgetting the 100 rows
      // above it would move the second line's box into the upper half of the picture.
      EXPECT_LT(y, middle) << o.dump();
      EXPECT_GT(y + h, middle) << o.dump();
      // Both lines start at column 20, or 0.025, and the tolerance allows 16 pixels for side
      // bearings and loose boxes.
      EXPECT_NEAR(x, 20.0 / 800, 0.02) << o.dump();
      // Inside the region, in the whole picture's coordinates.
      EXPECT_GE(x, c.region[0] - 1e-9);
      EXPECT_GE(y, c.region[1] - 1e-9);
      EXPECT_LE(x + w, c.region[0] + c.region[2] + 1e-9);
      EXPECT_LE(y + h, c.region[1] + c.region[3] + 1e-9);
    }
  }
}

TEST(RecognizeText, FailuresComeBackAsErrorResults) {
  struct Case {
    json settings;
    int code;
  };
  // Code 5 answers a value of the wrong type or shape, code 14 one that is well formed but cannot
  // be used. The last region has a width but no height, so it does not count as the whole image
  // and is refused.
  const Case cases[] = {
      {json::parse(R"({"languages": "en"})"), 5},
      {json::parse(R"({"regionOfInterest": {"x": 0}})"), 5},
      {json::parse(R"({"regionOfInterest": [0, 0, 1]})"), 5},
      {json::parse(R"({"level": "fast"})"), 5},
      {json::parse(R"({"languages": ["xx-YY"]})"), 14},
      {json::parse(R"({"regionOfInterest": [2, 2, 1, 1]})"), 14},
      {json::parse(R"({"regionOfInterest": [0, 0, -1, 1]})"), 14},
      {json::parse(R"({"regionOfInterest": [0, 0, 1, 0]})"), 14},
  };
  for (const auto& c : cases) {
    const json result = recognize(helloImage(), 1, c.settings);
    ASSERT_TRUE(result.contains("error")) << c.settings.dump() << " " << result.dump();
    // The request leaves its error domain empty, so this also checks that the default is filled
    // in.
    EXPECT_EQ(result["error"]["domain"], "com.apple.vision");
    EXPECT_EQ(result["error"]["code"], c.code) << c.settings.dump();
    EXPECT_FALSE(result["error"]["description"].get<std::string>().empty());
  }
}

TEST(RecognizeText, AnImageThatCannotBeMadeGivesTheFixedError) {
  // Comparing the whole text pins the member order and the wording, and not just the code.
  const std::string expected =
      R"({"error":{"domain":"com.apple.vision","code":13,"description":"The image could not be created."}})";
  EXPECT_EQ(recognizeTextInImage(nullptr, 4, 4, 1, json::object()).dump(), expected);
  EXPECT_EQ(recognizeTextInImage(helloImage().pixels.data(), helloImage().width, helloImage().height, 9, json::object())
                .dump(),
            expected);
}

// The member names of an object in the order the text gives them.
std::vector<std::string> memberOrder(const nlohmann::ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items()) names.push_back(name);
  return names;
}

TEST(RecognizeText, ResultMembersComeInTheirDocumentedOrder) {
  // The result is kept in the type the function returns, so its member order survives.
  const auto result =
      recognizeTextInImage(helloImage().pixels.data(), helloImage().width, helloImage().height, 1, json::object());
  EXPECT_EQ(memberOrder(result), (std::vector<std::string>{"revision", "observations"})) << result.dump();
  ASSERT_FALSE(result["observations"].empty()) << result.dump();
  const auto& observation = result["observations"][0];
  EXPECT_EQ(memberOrder(observation), (std::vector<std::string>{"confidence", "boundingBox", "topLeft", "topRight",
                                                                "bottomLeft", "bottomRight", "candidates"}));
  ASSERT_FALSE(observation["candidates"].empty());
  EXPECT_EQ(memberOrder(observation["candidates"][0]), (std::vector<std::string>{"string", "confidence"}));
}

}  // namespace
}  // namespace tarvo::vision
