/*
 * Tests the video writer end to end: movies are made with the real encoder library in a temporary
 * directory, then read back through FFmpeg. readMovie checks what the stream declares, such as
 * codec, size, duration and colour tags, while decodeMovie recovers the pictures so they can be
 * compared with the frames that went in. solid and movingFrame supply the BGRA input. Files must
 * be finished before they are read back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/AVPtr.h"
#include "tarvo/media/video_writer.h"

using namespace tarvo;

namespace {

class VideoWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char pattern[] = "/tmp/video-writer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

// The defaults match no expected movie, so a file that cannot be read fails the expectations that
// follow.
struct MovieFacts {
  std::string container;
  std::string codec;
  int width = 0;
  int height = 0;
  double seconds = 0;
  std::int64_t frames = 0;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

MovieFacts readMovie(const std::filesystem::path& path) {
  MovieFacts facts;
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) return facts;
  // Exactly one stream is accepted; a movie with an extra track would leave the facts at their
  // defaults.
  if (avformat_find_stream_info(opened, nullptr) >= 0 && opened->nb_streams == 1) {
    AVStream* stream = opened->streams[0];
    facts.container = opened->iformat->name;
    facts.codec = avcodec_get_name(stream->codecpar->codec_id);
    facts.width = stream->codecpar->width;
    facts.height = stream->codecpar->height;
    // The duration counts ticks of the stream's time base, so multiplying by that fraction gives
    // seconds.
    facts.seconds = stream->duration * av_q2d(stream->time_base);
    facts.frames = stream->nb_frames;
    facts.primaries = stream->codecpar->color_primaries;
    facts.transfer = stream->codecpar->color_trc;
    facts.range = stream->codecpar->color_range;
  }
  avformat_close_input(&opened);
  return facts;
}

std::vector<std::uint8_t> solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  // Widening the first factor makes the whole product size_t, so it cannot overflow int.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = b;
    pixels[i + 1] = g;
    pixels[i + 2] = r;
    pixels[i + 3] = 255;
  }
  return pixels;
}

}  // namespace

TEST_F(VideoWriterTest, OddWindowSizesGiveEvenH264MoviesLastingUntilTheEnd) {
  // The window's frames come at uneven times; the movie lasts from the first to the end time.
  auto path = dir / "window.mov";
  std::string error;
  auto writer = media::VideoWriter::create(TARVO_VIDEO_ENCODER, path, 1001, 701, error);
  ASSERT_TRUE(writer) << error;
  EXPECT_EQ(writer->width(), 1000);
  EXPECT_EQ(writer->height(), 700);
  // The frames keep the odd 1001 × 701 size and a stride of 1001 * 4 bytes; fitting them to 1000 ×
  // 700 is left to the encoder.
  auto pixels = solid(1001, 701, 0, 0, 255);
  const std::int64_t start = 5'000'000;  // any clock
  // Seven appends with 120,000 twice, so six frames are expected. The last one, at 400,000, has to
  // stay on screen until the end time of 1,000,000 for the movie to last one second.
  const std::int64_t times[] = {0, 16'667, 33'333, 80'000, 120'000, 120'000, 400'000};
  for (auto t : times) ASSERT_TRUE(writer->append({pixels.data(), 1001, 701, 1001 * 4}, start + t, error)) << error;
  EXPECT_EQ(writer->frames(), 6u) << "a frame at the same time as the one before adds nothing";
  ASSERT_TRUE(writer->finish(start + 1'000'000, error)) << error;

  auto facts = readMovie(path);
  // FFmpeg's demuxer carries a comma-separated list of names, and mov has to come first in it.
  EXPECT_EQ(facts.container.find("mov"), 0u) << facts.container;
  EXPECT_EQ(facts.codec, "h264");
  EXPECT_EQ(facts.width, 1000);
  EXPECT_EQ(facts.height, 700);
  EXPECT_NEAR(facts.seconds, 1.0, 0.001);
  EXPECT_EQ(facts.frames, 6);
  // The tags tell players how to read the colours: BT.709 primaries, the sRGB transfer curve and
  // limited range. Wrong tags would shift the colours even with correct samples.
  EXPECT_EQ(facts.primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(facts.transfer, AVCOL_TRC_IEC61966_2_1);
  EXPECT_EQ(facts.range, AVCOL_RANGE_MPEG);
}

TEST_F(VideoWriterTest, FramesOfAnotherSizeAreScaledAndMp4NamesPickMpeg4) {
  auto path = dir / "window.mp4";
  std::string error;
  auto writer = media::VideoWriter::create(TARVO_VIDEO_ENCODER, path, 64, 48, error);
  ASSERT_TRUE(writer) << error;
  auto small = solid(64, 48, 255, 0, 0);
  // Twice the movie's size in both directions. The append must succeed and the movie must keep the
  // 64 × 48 it was created with.
  auto large = solid(128, 96, 0, 255, 0);
  ASSERT_TRUE(writer->append({small.data(), 64, 48, 64 * 4}, 0, error)) << error;
  ASSERT_TRUE(writer->append({large.data(), 128, 96, 128 * 4}, 100'000, error)) << error;
  ASSERT_TRUE(writer->finish(200'000, error)) << error;
  auto facts = readMovie(path);
  EXPECT_NE(facts.container.find("mp4"), std::string::npos) << facts.container;
  EXPECT_EQ(facts.width, 64);
  EXPECT_NEAR(facts.seconds, 0.2, 0.001);
  EXPECT_EQ(facts.frames, 2);
}

TEST_F(VideoWriterTest, RefusesWhatItCannotWrite) {
  std::string error;
  // The parent directory does not exist, and the failure is expected from create itself, not from
  // the first append or from finish.
  EXPECT_FALSE(media::VideoWriter::create(TARVO_VIDEO_ENCODER, dir / "missing" / "v.mov", 64, 48, error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  // A width of 1 is refused by the size check, not rounded up to 2.
  EXPECT_FALSE(media::VideoWriter::create(TARVO_VIDEO_ENCODER, dir / "tiny.mov", 1, 48, error));
  // Without its encoder library a movie is refused with the loader's reason, and no file made.
  EXPECT_FALSE(media::VideoWriter::create(dir / "libnothing.so", dir / "v.mov", 64, 48, error));
  EXPECT_NE(error.find("no video encoder: "), std::string::npos) << error;
  EXPECT_NE(error.find("libnothing.so"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir / "v.mov"));
  // Only the containers it writes: a name that asks for another is refused, not mislabelled.
  for (const char* name : {"v.avi", "v.mkv", "v"}) {
    EXPECT_FALSE(media::VideoWriter::create(TARVO_VIDEO_ENCODER, dir / name, 64, 48, error)) << name;
    EXPECT_NE(error.find("ends in .mov or .mp4"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  }
  EXPECT_EQ(media::videoContainer("V.MOV"), "mov");
  auto writer = media::VideoWriter::create(TARVO_VIDEO_ENCODER, dir / "v.mov", 64, 48, error);
  ASSERT_TRUE(writer);
  // A frame without pixels is refused, yet the writer stays usable: finish still succeeds
  // afterwards, with no frame ever added.
  EXPECT_FALSE(writer->append({nullptr, 64, 48, 256}, 0, error));
  ASSERT_TRUE(writer->finish(0, error));
  auto pixels = solid(64, 48, 1, 2, 3);
  EXPECT_FALSE(writer->append({pixels.data(), 64, 48, 256}, 10, error)) << "nothing after the end";
}

namespace {

// A page whose content moves: a light square walks right over a dark gradient, one step a frame.
std::vector<std::uint8_t> movingFrame(int width, int height, int step) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  const int side = height / 3;
  // At 320 × 240 the side is 80, so the left edge runs over 0 to 239: step 26 puts it at 234, and
  // step 27 wraps 243 round to 3. The width must exceed the side, or the remainder would be by
  // zero or a negative number.
  const int left = (step * 9) % (width - side);
  const int top = height / 3;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      bool inSquare = x >= left && x < left + side && y >= top && y < top + side;
      // The gradients stay well inside a byte: at 320 × 240 blue runs from 60 to 159 and green
      // from 30 to 89, far from the square's 230 and 240.
      p[0] = inSquare ? 230 : static_cast<std::uint8_t>(60 + x * 100 / width);
      p[1] = inSquare ? 240 : static_cast<std::uint8_t>(30 + y * 60 / height);
      p[2] = inSquare ? 250 : 20;
      p[3] = 255;
    }
  }
  return pixels;
}

// Every picture of the movie, decoded to B, G, R, A rows of the movie's size.
std::vector<std::vector<std::uint8_t>> decodeMovie(const std::filesystem::path& path, int width, int height) {
  std::vector<std::vector<std::uint8_t>> pictures;
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return pictures;
  if (avformat_find_stream_info(input, nullptr) < 0 || input->nb_streams != 1) {
    avformat_close_input(&input);
    return pictures;
  }
  const AVCodec* decoder = avcodec_find_decoder(input->streams[0]->codecpar->codec_id);
  app::AVPtr<AVCodecContext> codec(avcodec_alloc_context3(decoder));
  avcodec_parameters_to_context(codec.get(), input->streams[0]->codecpar);
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) {
    avformat_close_input(&input);
    return pictures;
  }
  app::AVPtr<AVPacket> packet(av_packet_alloc());
  app::AVPtr<AVFrame> frame(av_frame_alloc());
  app::AVPtr<SwsContext> scale;
  // Takes whatever the decoder has ready. One packet may yield no picture or several, since a
  // decoder can hold pictures back to put them in display order.
  auto takeFrames = [&] {
    while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
      // sws_getCachedContext takes over the old context and either returns it or frees it and
      // makes another, so ownership is released to it first.
      scale.reset(sws_getCachedContext(scale.release(), frame->width, frame->height,
                                       static_cast<AVPixelFormat>(frame->format), width, height, AV_PIX_FMT_BGRA,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr));
      const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
      // The arguments select the BT.709 matrix, limited range in and full range out, with neutral
      // brightness, contrast and saturation (1 << 16 is 1.0 in fixed point). The scaler's default
      // matrix is BT.601, which would give different colours.
      sws_setColorspaceDetails(scale.get(), bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
      std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 4);
      std::uint8_t* planes[1] = {picture.data()};
      int strides[1] = {width * 4};
      sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
      pictures.push_back(std::move(picture));
    }
  };
  while (av_read_frame(input, packet.get()) >= 0) {
    avcodec_send_packet(codec.get(), packet.get());
    av_packet_unref(packet.get());
    takeFrames();
  }
  // A null packet tells the decoder that the input has ended, so it hands over the pictures it
  // still holds. Without it the last ones could be missing from the count.
  avcodec_send_packet(codec.get(), nullptr);
  takeFrames();
  avformat_close_input(&input);
  return pictures;
}

// Mean absolute difference of the colour channels of two pictures of the same size.
double meanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  std::size_t count = 0;
  // Steps by whole pixels and leaves out alpha. Both pictures must have the same, non-zero size,
  // because b is indexed by a's length and the sum is divided by the count.
  for (std::size_t i = 0; i < a.size(); i += 4) {
    for (int c = 0; c < 3; ++c) sum += std::abs(int(a[i + c]) - int(b[i + c]));
    count += 3;
  }
  return sum / double(count);
}

}  // namespace

TEST_F(VideoWriterTest, AMovingPageDecodesToTheFramesThatWereCaptured) {
  // Frames as a window draws them, about 60 a second: rate control must spend its bits on them
  // rather than starve every picture to a flat grey.
  constexpr int width = 320;
  constexpr int height = 240;
  constexpr int count = 40;
  for (const char* name : {"window.mov", "window.mp4"}) {
    SCOPED_TRACE(name);
    std::string error;
    auto writer = media::VideoWriter::create(TARVO_VIDEO_ENCODER, dir / name, width, height, error);
    ASSERT_TRUE(writer) << error;
    std::vector<std::vector<std::uint8_t>> captured;
    for (int i = 0; i < count; ++i) {
      captured.push_back(movingFrame(width, height, i));
      // The frame stays in captured for the later comparison. Times step by 16,667 µs, so 40
      // frames span about two thirds of a second.
      ASSERT_TRUE(writer->append({captured.back().data(), width, height, width * 4}, 1'000'000 + i * 16'667, error))
          << error;
    }
    ASSERT_TRUE(writer->finish(1'000'000 + count * 16'667, error)) << error;

    auto decoded = decodeMovie(dir / name, width, height);
    // Must stop the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(decoded.size(), captured.size());
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      EXPECT_LT(meanDifference(decoded[i], captured[i]), 4.0) << "the picture is not the captured frame";
      if (i > 0) {
        // Closeness alone is not enough. An ordinary step changes 2 * 9 * 80 = 1,440 of 76,800
        // pixels, so a picture one step behind would still differ by less than 4. Asking for half
        // of the captured change catches a movie that stands still.
        EXPECT_GT(meanDifference(decoded[i], decoded[i - 1]), 0.5 * meanDifference(captured[i], captured[i - 1]))
            << "the movie does not move where the page did";
      }
    }
  }
}
