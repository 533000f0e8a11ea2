// The built program in companion mode: "--varnette" with "--capture" writes the IDE's picture and
// ends with status 0, or ends with status 1 when the origin cannot be reached.

#include "../../tests/support/spawned_program.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <stdlib.h>

#include <filesystem>

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using test::Program;
using test::waitForExit;

class VarnetteProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/varnette-program-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    home = folder;
  }
  void TearDown() override { std::filesystem::remove_all(home); }

  int run(const std::string& loadURL, const std::filesystem::path& capture, std::string& output) {
    Program desktop(TARVO_DESKTOP_PROGRAM, {"--varnette", "--capture", capture.string(), "--capture-after", "0.5"},
                    {"TARVO_HOME=" + (home / "home").string(), "VARNETTE_LOAD_URL=" + loadURL, "VARNETTE_ENV"});
    // Both outcomes begin with these words; the text is read before the process is reaped.
    output = desktop.readUntil("[host] capture ", 40s);
    auto status = waitForExit(desktop.pid, 20s);
    desktop.pid = -1;
    if (!status || !WIFEXITED(*status)) return -1;
    return WEXITSTATUS(*status);
  }

  std::filesystem::path home;
};

TEST_F(VarnetteProgram, CaptureWritesThePictureAndEndsWithZero) {
  auto png = home / "ide.png";
  std::string output;
  // The page's script reaches the window through the installed companion script, after the seed.
  EXPECT_EQ(run("data:text/html,<body style='background:%23c02020;margin:0'>IDE<script>"
                "tarvoVarnette.log('seed ' %2B tarvoVarnetteSeed.version)</script></body>",
                png, output),
            0)
      << output;
  EXPECT_NE(output.find("[page] seed " TARVO_PRODUCT_VERSION "\n"), std::string::npos) << output;
  EXPECT_NE(output.find("[host] capture " + png.string()), std::string::npos) << output;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << output;
  EXPECT_GE(image.width, 640u);
  EXPECT_GE(image.height, 480u);
  png_image_free(&image);
}

TEST_F(VarnetteProgram, CaptureOfAnUnreachableOriginEndsWithOne) {
  auto png = home / "ide.png";
  std::string output;
  std::string url = "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/open";
  EXPECT_EQ(run(url, png, output), 1) << output;
  EXPECT_NE(output.find("[host] capture failed: "), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(png));
}

}  // namespace
}  // namespace tarvo
