// The player's frames beside CanvasKit's Skottie's (run with Node from
// the package tools/setup fetches): the same frames at the animations' own sizes, compared
// channel by channel on premultiplied pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

#include "codecs/complex_script.h"
#include "media/lottie/player/lottie_animation.h"
#include "media/data/text_data.h"

namespace tarvo::render::media::lottie {
namespace {

struct Services : DemandServices {
  bool textDataReady() override { return false; }
  int32_t textDemandUtf8(const uint8_t* t, int32_t n) override {
    return media::textDemandUtf8(t, n, &codecs::complexScriptBit);
  }
  int32_t textRequireUtf8(const uint8_t* t, int32_t n) override {
    return media::textRequireUtf8(t, n, false, &codecs::complexScriptBit);
  }
  bool gifReady() override { return false; }
  int32_t gifRequire(const uint8_t*, size_t) override { return 0; }
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> referenceFrame(const std::string& file, double t, int w, int h) {
  const std::string out = std::string(TARVO_BUILD_DIR) + "/lottie_reference_" + std::to_string(::getpid()) + ".raw";
  std::ostringstream command;
  command << TARVO_NODE << " " << TARVO_LOTTIE_REFERENCE_SCRIPT << " " << TARVO_CANVASKIT_JS << " " << file << " " << t
          << " " << w << " " << h << " " << out;
  EXPECT_EQ(std::system(command.str().c_str()), 0) << command.str();
  const std::string bytes = readFile(out);
  std::remove(out.c_str());
  return {bytes.begin(), bytes.end()};
}

// Frames at the start, the middle and the last frame of each animation. The players differ in
// three known ways: edges are anti-aliased differently, a layer's opacity is applied to each of
// its shapes here and to the layer as a whole there (overlapping shapes of a half-transparent
// layer differ), and the last frame here is the last whole frame where Skottie draws the
// time just before the out-point. Within those: a mean channel difference of at most
// kMeanTolerance, and at most kPixelsBeyondPercent of the pixels differing by more than 3 — a
// shape in the wrong place or colour, or missing, exceeds both.
constexpr double kMeanTolerance = 4;
constexpr int kPixelsBeyondPercent = 12;
TEST(LottieFidelity, FramesMatchTheReferencePlayer) {
  const char* files[] = {"moving_square.json", "fading_ring.json", "spinning_bars.json"};
  for (const char* name : files) {
    const std::string path = std::string(TARVO_LOTTIE_FILES) + "/" + name;
    Services services;
    auto animation = LottieAnimation::make(readFile(path), {}, "", services);
    ASSERT_NE(animation, nullptr) << name;
    const int w = int(animation->width()), h = int(animation->height());
    for (double t : {0.0, 0.5, 1.0}) {
      animation->seek(t, false);
      const auto ours = animation->pixels(w, h);
      const auto reference = referenceFrame(path, t, w, h);
      ASSERT_EQ(reference.size(), ours.size()) << name << " at " << t;
      int edge = 0, worst = 0;
      double total = 0;
      for (size_t i = 0; i < ours.size(); i += 4) {
        int diff = 0;
        for (int k = 0; k < 4; ++k) {
          diff = std::max(diff, std::abs(int(ours[i + k]) - int(reference[i + k])));
          total += std::abs(int(ours[i + k]) - int(reference[i + k]));
        }
        worst = std::max(worst, diff);
        if (diff > 3) ++edge;
      }
      const double mean = total / double(ours.size());
      std::fprintf(stderr, "%s at %g: mean %.3f, %d of %d pixels beyond 3, worst %d\n", name, t, mean, edge, w * h,
                   worst);
      EXPECT_LE(mean, kMeanTolerance) << name << " at " << t;
      EXPECT_LE(edge, w * h * kPixelsBeyondPercent / 100) << name << " at " << t;
    }
  }
}

}  // namespace
}  // namespace tarvo::render::media::lottie
