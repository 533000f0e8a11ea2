#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "app/AVPtr.h"
#include "tarvo/media/video_writer.h"

using namespace tarvo;

namespace {

class VideoWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/video-writer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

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

MovieFacts readMovie(const std::filesystem::path& path)
{
    MovieFacts facts;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0)
        return facts;
    if (avformat_find_stream_info(opened, nullptr) >= 0 && opened->nb_streams == 1) {
        AVStream* stream = opened->streams[0];
        facts.container = opened->iformat->name;
        facts.codec = avcodec_get_name(stream->codecpar->codec_id);
        facts.width = stream->codecpar->width;
        facts.height = stream->codecpar->height;
        facts.seconds = stream->duration * av_q2d(stream->time_base);
        facts.frames = stream->nb_frames;
        facts.primaries = stream->codecpar->color_primaries;
        facts.transfer = stream->codecpar->color_trc;
        facts.range = stream->codecpar->color_range;
    }
    avformat_close_input(&opened);
    return facts;
}

std::vector<std::uint8_t> solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = b;
        pixels[i + 1] = g;
        pixels[i + 2] = r;
        pixels[i + 3] = 255;
    }
    return pixels;
}

} // namespace

TEST_F(VideoWriterTest, OddWindowSizesGiveEvenH264MoviesLastingUntilTheEnd)
{
    // The window's frames come at uneven times; the movie lasts from the first to the end time.
    auto path = dir / "window.mov";
    std::string error;
    auto writer = media::VideoWriter::create(path, 1001, 701, error);
    ASSERT_TRUE(writer) << error;
    EXPECT_EQ(writer->width(), 1000);
    EXPECT_EQ(writer->height(), 700);
    auto pixels = solid(1001, 701, 0, 0, 255);
    const std::int64_t start = 5'000'000; // any clock
    const std::int64_t times[] = {0, 16'667, 33'333, 80'000, 120'000, 120'000, 400'000};
    for (auto t : times)
        ASSERT_TRUE(writer->append({pixels.data(), 1001, 701, 1001 * 4}, start + t, error)) << error;
    EXPECT_EQ(writer->frames(), 6u) << "a frame at the same time as the one before adds nothing";
    ASSERT_TRUE(writer->finish(start + 1'000'000, error)) << error;

    auto facts = readMovie(path);
    EXPECT_EQ(facts.container.find("mov"), 0u) << facts.container;
    EXPECT_EQ(facts.codec, "h264");
    EXPECT_EQ(facts.width, 1000);
    EXPECT_EQ(facts.height, 700);
    EXPECT_NEAR(facts.seconds, 1.0, 0.001);
    EXPECT_EQ(facts.frames, 6);
    EXPECT_EQ(facts.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(facts.transfer, AVCOL_TRC_IEC61966_2_1);
    EXPECT_EQ(facts.range, AVCOL_RANGE_MPEG);
}

TEST_F(VideoWriterTest, FramesOfAnotherSizeAreScaledAndMp4NamesPickMpeg4)
{
    auto path = dir / "window.mp4";
    std::string error;
    auto writer = media::VideoWriter::create(path, 64, 48, error);
    ASSERT_TRUE(writer) << error;
    auto small = solid(64, 48, 255, 0, 0);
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

TEST_F(VideoWriterTest, RefusesWhatItCannotWrite)
{
    std::string error;
    EXPECT_FALSE(media::VideoWriter::create(dir / "missing" / "v.mov", 64, 48, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    EXPECT_FALSE(media::VideoWriter::create(dir / "tiny.mov", 1, 48, error));
    auto writer = media::VideoWriter::create(dir / "v.mov", 64, 48, error);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->append({nullptr, 64, 48, 256}, 0, error));
    ASSERT_TRUE(writer->finish(0, error));
    auto pixels = solid(64, 48, 1, 2, 3);
    EXPECT_FALSE(writer->append({pixels.data(), 64, 48, 256}, 10, error)) << "nothing after the end";
}
