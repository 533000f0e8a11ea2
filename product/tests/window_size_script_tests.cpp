#include "tarvo/product/window_size_script.h"

#include "tarvo/desktop/resources.h"

#include "test_home.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace tarvo {
namespace {

using nlohmann::json;

const std::filesystem::path scriptSource = std::filesystem::path(TARVO_SOURCE_DIR) / "resources/js/window-size.js";

std::string crashLog(const test::TemporaryHome& home) {
  std::ifstream file(home.path / "desktop" / "crash.log");
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class WindowSizeScriptTest : public ::testing::Test {
 protected:
  test::TemporaryHome home;
  WindowSizeScript script = WindowSizeScript::fromFile(scriptSource);
  const json screen = {{"scale", 2}, {"width", 1512}, {"height", 944},
                       {"ppi", 127}, {"grid", false}, {"container", true}};
};

TEST_F(WindowSizeScriptTest, SizesEveryCatalogueDeviceInBothOrientations) {
  // Point scale: the device at one point per point plus 24 points of room on each side.
  struct Case {
    std::string device;
    json posture;
    bool bezels;
    int portraitWidth;
    int portraitHeight;
    std::string expectedPosture;
  };
  const Case cases[] = {
      {"phone", nullptr, true, 414 + 48, 868 + 48, "none"},
      {"phone", nullptr, false, 390 + 48, 844 + 48, "none"},
      {"tablet", nullptr, true, 860 + 48, 1220 + 48, "none"},
      {"classic", nullptr, true, 415 + 48, 839 + 48, "none"},
      {"duo", nullptr, true, 388 + 48, 796 + 48, "closed"},
      {"duo", {{"posture", "closed"}, {"foldActive", false}}, true, 388 + 48, 796 + 48, "closed"},
      {"duo", {{"posture", "open"}, {"foldActive", false}}, true, 788 + 48, 796 + 48, "open"},
      {"duo", {{"posture", "open"}, {"foldActive", false}}, false, 760 + 48, 748 + 48, "open"},
      {"duo", {{"posture", "half"}}, true, 388 + 48, 796 + 48, "closed"},
  };
  for (const auto& c : cases) {
    for (std::string orientation : {"portrait", "landscape"}) {
      json state = {{"device", c.device},
                    {"orientation", orientation},
                    {"scale", "point"},
                    {"bezels", c.bezels},
                    {"simulator-id", "s1"}};
      if (!c.posture.is_null()) state["posture"] = c.posture;
      auto metrics = script.size(state, screen);
      std::string label = c.device + " " + orientation + " " + c.posture.dump();
      ASSERT_TRUE(metrics) << label;
      bool landscape = orientation == "landscape";
      EXPECT_EQ((*metrics)["device"], c.device) << label;
      EXPECT_EQ((*metrics)["orientation"], orientation) << label;
      EXPECT_EQ((*metrics)["posture"], c.expectedPosture) << label;
      EXPECT_EQ((*metrics)["width"], landscape ? c.portraitHeight : c.portraitWidth) << label;
      EXPECT_EQ((*metrics)["height"], landscape ? c.portraitWidth : c.portraitHeight) << label;
      EXPECT_EQ((*metrics)["extraWidth"], 48) << label;
      EXPECT_EQ((*metrics)["frameW"].get<double>() + 48, (*metrics)["width"].get<double>()) << label;
      EXPECT_EQ((*metrics)["freeAspect"], false) << label;
      EXPECT_EQ((*metrics)["normalizeRestore"], false) << label;
    }
  }
}

TEST_F(WindowSizeScriptTest, UnknownOrMissingChoicesFallBackToTheDefaults) {
  struct Case {
    const char* label;
    json state;
    bool normalizeRestore;
  };
  const Case cases[] = {
      {"unknown device", {{"device", "brick"}, {"orientation", "sideways"}, {"scale", "huge"}}, true},
      {"device of another type", {{"device", 7}}, true},
      {"empty state", json::object(), false},
  };
  auto reference = script.size({{"device", "phone"}, {"orientation", "portrait"}, {"scale", "fit"}}, screen);
  ASSERT_TRUE(reference);
  for (const auto& c : cases) {
    auto metrics = script.size(c.state, screen);
    ASSERT_TRUE(metrics) << c.label;
    EXPECT_EQ((*metrics)["device"], script.defaultDevice()) << c.label;
    EXPECT_EQ((*metrics)["orientation"], "portrait") << c.label;
    EXPECT_EQ((*metrics)["scaleMode"], "fit") << c.label;
    EXPECT_EQ((*metrics)["width"], (*reference)["width"]) << c.label;
    EXPECT_EQ((*metrics)["height"], (*reference)["height"]) << c.label;
    EXPECT_EQ((*metrics)["normalizeRestore"], c.normalizeRestore) << c.label;
  }
}

TEST_F(WindowSizeScriptTest, ScaleModesFollowTheScreen) {
  auto sized = [&](const std::string& device, const std::string& scale, const json& onScreen) {
    auto metrics = script.size({{"device", device}, {"scale", scale}}, onScreen);
    EXPECT_TRUE(metrics);
    return metrics.value_or(json::object());
  };
  // Fit: the tablet shrinks into the visible frame, keeping its proportions.
  auto fit = sized("tablet", "fit", screen);
  EXPECT_LE(fit["height"].get<double>(), 944);
  EXPECT_LE(fit["width"].get<double>(), 1512);
  EXPECT_NEAR((fit["width"].get<double>() - 48) / (fit["height"].get<double>() - 48), 860.0 / 1220.0, 0.01);
  // Fit never enlarges a device that already fits.
  EXPECT_EQ(sized("phone", "fit", {{"width", 4000}, {"height", 3000}})["width"], 414 + 48);
  // Pixel: one device pixel per screen pixel (3x phone on a 2x screen).
  EXPECT_EQ(sized("phone", "pixel", screen)["width"], std::lround(414 * 1.5 + 48));
  // Physical: the screen's points per inch against the device's.
  EXPECT_EQ(sized("phone", "physical", screen)["width"], std::lround(414 * 127.0 / 153.0 + 48));
  // A tiny screen stops at the smallest scale.
  EXPECT_EQ(sized("tablet", "fit", {{"width", 100}, {"height", 100}})["width"], std::lround(860 * 0.25 + 48));
}

TEST_F(WindowSizeScriptTest, CatalogueChoicesDefaultsAndPostures) {
  auto choices = script.deviceChoices();
  ASSERT_TRUE(choices);
  std::vector<std::string> models;
  for (const auto& choice : *choices) {
    ASSERT_TRUE(choice["model"].is_string());
    ASSERT_TRUE(choice["name"].is_string());
    models.push_back(choice["model"]);
    EXPECT_TRUE(script.validDevice(models.back())) << models.back();
  }
  EXPECT_EQ(models, (std::vector<std::string>{"phone", "tablet", "duo", "classic"}));
  EXPECT_EQ(script.defaultDevice(), "phone");
  EXPECT_FALSE(script.validDevice("brick"));
  EXPECT_FALSE(script.validDevice(""));
  EXPECT_EQ(script.deviceSettingDefaults(), (json{{"showFrame", true}, {"stayOnTop", false}, {"singleWindow", false}}));

  // Outside a fold animation the window follows at once; during one it grows only.
  EXPECT_TRUE(script.postureResize(436, 844, 836, 844, false));
  EXPECT_TRUE(script.postureResize(836, 844, 436, 844, false));
  EXPECT_TRUE(script.postureResize(436, 844, 836, 844, true));
  EXPECT_FALSE(script.postureResize(836, 844, 436, 844, true));
}

TEST_F(WindowSizeScriptTest, GridLayoutPlacesEveryCellInsideWithoutOverlap) {
  json phone = *script.size({{"device", "phone"}, {"scale", "point"}}, screen);
  json tablet = *script.size({{"device", "tablet"}, {"scale", "point"}}, screen);
  struct Case {
    json cells;
    double width;
    double height;
  };
  const Case cases[] = {
      {json::array({phone}), 1200, 900},
      {json::array({phone, tablet, phone}), 1200, 900},
      {json::array({phone, phone, phone, phone, phone}), 800, 1400},
      // More cells than rows of gaps fit: the arrangements whose gaps alone overflow are not taken.
      {json(std::vector<json>(50, phone)), 800, 600},
      {json(std::vector<json>(50, phone)), 1152, 921},
  };
  for (const auto& c : cases) {
    auto frames = script.gridLayout(c.cells, std::nullopt, c.width, c.height);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), c.cells.size());
    for (size_t i = 0; i < frames->size(); ++i) {
      const auto& f = (*frames)[i];
      EXPECT_GE(f["x"].get<double>(), 0);
      EXPECT_GE(f["y"].get<double>(), 0);
      EXPECT_LE(f["x"].get<double>() + f["width"].get<double>(), c.width + 1);
      EXPECT_LE(f["y"].get<double>() + f["height"].get<double>(), c.height + 1);
      // Proportions of the cell's metrics are kept.
      double aspect = c.cells[i]["width"].get<double>() / c.cells[i]["height"].get<double>();
      EXPECT_NEAR(f["width"].get<double>() / f["height"].get<double>(), aspect, 0.02);
      for (size_t j = 0; j < i; ++j) {
        const auto& g = (*frames)[j];
        bool apart = f["x"].get<double>() >= g["x"].get<double>() + g["width"].get<double>() ||
                     g["x"].get<double>() >= f["x"].get<double>() + f["width"].get<double>() ||
                     f["y"].get<double>() >= g["y"].get<double>() + g["height"].get<double>() ||
                     g["y"].get<double>() >= f["y"].get<double>() + f["height"].get<double>();
        EXPECT_TRUE(apart) << "cells " << j << " and " << i;
      }
    }
  }
  EXPECT_EQ(script.gridLayout(std::nullopt, std::nullopt, 800, 600), json::array());
}

TEST(WindowSizeScriptFailures, MissingOrThrowingScriptsYieldNothingAndLog) {
  test::TemporaryHome home;
  WindowSizeScript missing = WindowSizeScript::fromFile(home.path / "absent.js");
  EXPECT_FALSE(missing.size(json::object(), json::object()));
  EXPECT_FALSE(missing.deviceChoices());
  EXPECT_FALSE(missing.gridLayout(json::array(), json::object(), 10, 10));
  EXPECT_FALSE(missing.validDevice("phone"));
  EXPECT_EQ(missing.defaultDevice(), "undefined");
  EXPECT_NE(crashLog(home).find("tarvoDesktopSize is not a function"), std::string::npos);

  WindowSizeScript broken(R"(
        globalThis.tarvoDesktopSize = function () { throw new RangeError("no room"); };
        globalThis.tarvoDesktopDeviceChoices = function () { return {model: "phone"}; };
        globalThis.tarvoDesktopGridLayout = function (cells, w, h, options) { return [cells, w, h, options]; };
        throw "half loaded";
    )");
  EXPECT_FALSE(broken.size({{"device", "phone"}}, json::object()));
  EXPECT_FALSE(broken.deviceChoices()) << "an object is not a list";
  // Absent cells and options reach the script as an empty list and an empty object.
  EXPECT_EQ(broken.gridLayout(std::nullopt, std::nullopt, 3, 4), (json{json::array(), 3, 4, json::object()}));
  auto log = crashLog(home);
  EXPECT_NE(log.find(" half loaded\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" RangeError: no room\n"), std::string::npos) << log;
}

TEST(WindowSizeContext, LoadsTheInstalledScriptOnce) {
  test::TemporaryHome home;
  ASSERT_TRUE(std::filesystem::exists(resourcePath("js/window-size.js")));
  const auto& first = windowSizeContext();
  EXPECT_EQ(&first, &windowSizeContext());
  EXPECT_EQ(defaultDevice(), "phone");
  ASSERT_TRUE(deviceChoices());
  EXPECT_EQ(deviceChoices()->size(), 4u);
  EXPECT_EQ(gridLayout(json::array(), std::nullopt, 100, 100), json::array());
}

}  // namespace
}  // namespace tarvo
