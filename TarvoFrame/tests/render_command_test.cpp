/*
 * Runs the built renderer as a child process and judges it from outside, by its exit status, its
 * output and the PNG it writes. The fixture gives each test a fresh temporary directory, and
 * renderPng() runs one successful rendering there and loads the image for pixel checks. One test
 * compares the image with positions worked out through the layout functions, another with stored
 * golden images, and the last one walks through failing calls. The tests need the renderer to be
 * built and the shipped art to be in place.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "canvas.h"
#include "frame_art.h"
#include "layout.h"
#include "shadow.h"

namespace tarvo::frame {
namespace {

namespace fs = std::filesystem;
using testing::Canvas;

const fs::path kRenderer = fs::path(TARVO_BUILD_DIR) / "bin" / "tarvo-frame-render";
const fs::path kArt = fs::path(TARVO_TEST_SOURCE_DIR) / ".." / ".." / "resources" / "frame-art.json";
const fs::path kGoldens = fs::path(TARVO_TEST_SOURCE_DIR) / "golden";

struct Result {
  // Stays −1 when the renderer could not be started or was ended by a signal, which no real exit
  // code (0 to 255) can be mistaken for.
  int status = -1;
  std::string output;
};

// Runs the renderer with arguments (each quoted), capturing standard error.
Result render(const std::vector<std::string>& args) {
  // The command is read by a shell, so single quotes keep spaces in paths intact; an argument must
  // not contain a single quote itself.
  std::string command = "'" + kRenderer.string() + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " 2>&1";
  Result result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 256> buffer;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) result.output.append(buffer.data(), n);
  // Reading runs to the end of the output first, so the renderer cannot block on a full pipe or
  // lose its reader before it is waited for.
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class FrameRenderCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvo-frame-XXXXXX").string();
    // A failed assertion here makes the test framework skip the test body, so no test runs without
    // its directory.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Decodes the same file that the renderer is given, so expected colours and sizes follow the art
  // when it is edited.
  static Art art() {
    std::ifstream in(kArt);
    std::ostringstream text;
    text << in.rdbuf();
    return decodeFrameArt(text.str());
  }

  // Renders and reads the PNG back.
  Canvas renderPng(const std::string& device, const std::string& pose, const std::string& size,
                   const std::string& scale, const fs::path& out) {
    const Result r = render({kArt.string(), device, pose, size, scale, out.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    // For a file it cannot read, cairo returns a surface in an error state and not null, so a
    // failed rendering shows up in the checks that follow.
    return Canvas(SurfaceHandle::adopt(cairo_image_surface_create_from_png(out.c_str())));
  }

  fs::path dir_;
};

TEST_F(FrameRenderCommand, DrawsBodyBlackScreenAndLeavesTheSurroundingsClear) {
  const fs::path out = dir_ / "duo.png";
  Canvas png = renderPng("duo", "bezels:portrait", "1000x1000", "2", out);
  ASSERT_EQ(png.width(), 2000);
  ASSERT_EQ(png.height(), 2000);

  const Art a = art();
  const Pose pose = *findPose(a, "duo", "bezels:portrait");
  const Placement p = *nativePlacement(a, pose, 1000, 1000);
  auto pixelAt = [&](double ux, double uy) {  // pose units to image pixels
    // The placement is in view points and the image was rendered at scale 2. The cast cuts the
    // result to the pixel that contains the point.
    return png.at(int(2 * (p.translateX + p.layoutX + p.scale * ux)),
                  int(2 * (p.translateY + p.layoutY + p.scale * uy)));
  };
  // The middle of the top bezel shows the body colour.
  const Rgba body = srgb(a.bodyColor);
  // Half of the screen's top offset lies midway between the body's edge and the screen, away from
  // the smoothed edges of both.
  const testing::Pixel bezel = pixelAt(pose.width / 2, pose.screen.y / 2);
  EXPECT_EQ(bezel.a, 255);
  EXPECT_NEAR(bezel.r, body.r * 255, 1);
  EXPECT_NEAR(bezel.g, body.g * 255, 1);
  EXPECT_NEAR(bezel.b, body.b * 255, 1);
  // The centre is the black screen.
  const testing::Pixel centre = png.at(1000, 1000);
  EXPECT_EQ(centre.a, 255);
  EXPECT_EQ(centre.r + centre.g + centre.b, 0);
  // Far outside the device and its shadows nothing is drawn.
  for (auto [x, y] : {std::pair{40, 1000}, {1960, 1000}, {4, 4}, {1996, 1996}})
    EXPECT_EQ(png.alpha(x, y), 0) << x << "," << y;
  // The PNG was renamed into place: no temporary file is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Pixels of two images differ by at most `tolerance` per channel.
::testing::AssertionResult closeTo(Canvas& actual, Canvas& golden, int tolerance) {
  // Sizes must match before the loops run, because they read both images with the coordinates of
  // the first.
  if (actual.width() != golden.width() || actual.height() != golden.height())
    return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << " vs "
                                         << golden.width() << "x" << golden.height();
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      const testing::Pixel a = actual.at(x, y), g = golden.at(x, y);
      // The largest difference of the four channels decides and differences are not added up: with
      // tolerance 3, a pixel off by 3 in every channel passes and one off by 4 in a single channel
      // fails.
      const int d = std::max({std::abs(a.r - g.r), std::abs(a.g - g.g), std::abs(a.b - g.b), std::abs(a.a - g.a)});
      if (d > tolerance) return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs by " << d;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(FrameRenderCommand, MatchesGoldenImages) {
  const struct {
    const char* device;
    const char* pose;
    const char* size;
    const char* scale;
    const char* golden;
  } cases[] = {
      {"phone", "bezels:portrait", "300x560", "1", "phone-portrait.png"},
      {"phone", "bare:landscape-right", "400x240", "2", "phone-bare-landscape-right@2x.png"},
      {"tablet", "bezels:landscape-left", "480x360", "1", "tablet-landscape-left.png"},
      {"duo", "bezels:book", "360x360", "2", "duo-book@2x.png"},
      {"classic", "bezels:portrait", "300x560", "1", "classic-portrait.png"},
  };
  // Only the presence of the variable counts, so setting it to 0 also turns updating on.
  const bool update = std::getenv("TARVO_UPDATE_GOLDENS") != nullptr;
  for (const auto& c : cases) {
    const fs::path out = dir_ / c.golden;
    Canvas actual = renderPng(c.device, c.pose, c.size, c.scale, out);
    // Overwrites the golden in the source tree before it is loaded, so in this mode the comparison
    // below sees the image just rendered and cannot detect a change in the drawing.
    if (update) fs::copy_file(out, kGoldens / c.golden, fs::copy_options::overwrite_existing);
    Canvas golden(SurfaceHandle::adopt(cairo_image_surface_create_from_png((kGoldens / c.golden).c_str())));
    // An unreadable golden ends the whole test here, so the cases after it are not compared.
    ASSERT_EQ(cairo_surface_status(golden.surface()), CAIRO_STATUS_SUCCESS) << c.golden;
    EXPECT_TRUE(closeTo(actual, golden, 3)) << c.golden;
  }
}

TEST_F(FrameRenderCommand, ReportsBadArgumentsAndArt) {
  const fs::path broken = dir_ / "broken.json";
  std::ofstream(broken) << "{\"defaultDevice\": ";
  const fs::path out = dir_ / "out.png";
  const std::string art = kArt.string();
  // Status 2 stands for a wrong number of arguments, answered with the usage line; status 1 means
  // that the count was right but a value, the art or the output file was not usable. A size of
  // 0x560 is refused like one without an x, and a scale of 0 like one that is not a number.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{}, 2, "usage: tarvo-frame-render ART DEVICE POSE WxH SCALE OUT.png"},
      {{art, "phone", "bezels:portrait", "300x560", "1"}, 2, "usage"},
      {{art, "watch", "bezels:portrait", "300x560", "1", out}, 1, "[frame] no pose bezels:portrait for device watch"},
      {{art, "phone", "bezels:sideways", "300x560", "1", out}, 1, "no pose bezels:sideways"},
      {{art, "phone", "bezels:portrait", "300", "1", out}, 1, "view size must be WxH"},
      {{art, "phone", "bezels:portrait", "0x560", "1", out}, 1, "view size must be WxH"},
      {{art, "phone", "bezels:portrait", "300x560", "two", out}, 1, "scale must be a number"},
      {{art, "phone", "bezels:portrait", "300x560", "0", out}, 1, "scale must be a number"},
      {{(dir_ / "missing.json").string(), "phone", "bezels:portrait", "300x560", "1", out}, 1, "cannot open"},
      {{broken.string(), "phone", "bezels:portrait", "300x560", "1", out}, 1, "malformed JSON"},
      {{art, "phone", "bezels:portrait", "300x560", "1", (dir_ / "no" / "such" / "dir.png").string()},
       1,
       "cannot create"},
  };
  for (const auto& c : cases) {
    const Result r = render(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // A failed call must not leave an image behind. The last case writes to another path, in a
    // directory that does not exist, so its own evidence is the status and the message.
    EXPECT_FALSE(fs::exists(out)) << r.output;
  }
}

}  // namespace
}  // namespace tarvo::frame
