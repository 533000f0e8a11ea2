#include "tarvo/media/video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <mutex>

#include "app/AVPtr.h"

namespace tarvo::media {
namespace {

// The codec's clock: 90 kHz, the usual video time scale; frame times are finer than a frame.
constexpr AVRational codecTimeBase {1, 90000};
// The rate the encoder plans its bits for: windows draw at most this often. Without it the
// encoder takes the clock's 90,000 ticks for frames a second and starves every frame of bits.
constexpr AVRational plannedFrameRate {60, 1};
constexpr std::int64_t averageBitRate = 40'000'000;

// The libraries' progress and notice lines would fill a capture run's standard error; only
// their errors are kept.
void quietenLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

std::optional<std::string> videoContainer(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".mov")
        return "mov";
    if (extension == ".mp4")
        return "mp4";
    return std::nullopt;
}

int evenDimension(int value)
{
    return std::max(2, value & ~1);
}

struct VideoWriter::State {
    app::AVPtr<AVFormatContext> format;
    app::AVPtr<AVCodecContext> codec;
    app::AVPtr<AVFrame> frame;
    app::AVPtr<AVPacket> packet;
    // The encoder gives packets in presentation order (no B-frames), so each one's duration is
    // known when the next arrives; the last one's when the movie ends.
    app::AVPtr<AVPacket> held;
    app::AVPtr<SwsContext> scale; // cached by the source size
    AVStream* stream = nullptr;
    std::optional<std::int64_t> firstUs;
    std::int64_t lastPts = -1;
    std::uint64_t frames = 0;
    bool finished = false;

    std::int64_t ptsOf(std::int64_t timeUs) const
    {
        return av_rescale_q(timeUs - *firstUs, AVRational {1, 1000000}, codecTimeBase);
    }

    bool writeHeld(std::int64_t nextPts, std::string& error)
    {
        if (!held)
            return true;
        held->duration = std::max<std::int64_t>(1, nextPts - held->pts);
        av_packet_rescale_ts(held.get(), codecTimeBase, stream->time_base);
        held->stream_index = stream->index;
        int rc = av_interleaved_write_frame(format.get(), held.get());
        held.reset();
        if (rc < 0) {
            error = "cannot write video packet: " + avError(rc);
            return false;
        }
        return true;
    }

    // Takes every packet the encoder has ready.
    bool drain(std::string& error)
    {
        while (true) {
            int rc = avcodec_receive_packet(codec.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0) {
                error = "video encoding failed: " + avError(rc);
                return false;
            }
            if (!writeHeld(packet->pts, error))
                return false;
            held.reset(av_packet_alloc());
            av_packet_move_ref(held.get(), packet.get());
        }
    }
};

VideoWriter::VideoWriter(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}

VideoWriter::~VideoWriter() = default;

std::unique_ptr<VideoWriter> VideoWriter::create(const std::filesystem::path& path, int width, int height,
    std::string& error)
{
    if (width < 2 || height < 2) {
        error = "video frames are too small";
        return nullptr;
    }
    auto container = videoContainer(path);
    if (!container) {
        error = "cannot write " + path.filename().string() + ": a movie file name ends in .mov or .mp4";
        return nullptr;
    }
    quietenLibraries();
    auto state = std::make_unique<State>();
    AVFormatContext* format = nullptr;
    int rc = avformat_alloc_output_context2(&format, nullptr, container->c_str(), path.c_str());
    state->format.reset(format);
    if (rc < 0 || !format) {
        error = "cannot make the video container: " + avError(rc);
        return nullptr;
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) {
        error = "no H.264 encoder";
        return nullptr;
    }
    state->codec.reset(avcodec_alloc_context3(encoder));
    AVCodecContext* codec = state->codec.get();
    codec->width = evenDimension(width);
    codec->height = evenDimension(height);
    codec->pix_fmt = AV_PIX_FMT_NV12;
    codec->time_base = codecTimeBase;
    codec->framerate = plannedFrameRate;
    codec->bit_rate = averageBitRate;
    codec->max_b_frames = 0;
    codec->color_primaries = AVCOL_PRI_BT709;
    codec->color_trc = AVCOL_TRC_IEC61966_2_1;
    codec->colorspace = AVCOL_SPC_BT709;
    codec->color_range = AVCOL_RANGE_MPEG;
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Frames arrive as the window draws: encode fast and without look-ahead.
    av_opt_set(codec->priv_data, "preset", "veryfast", 0);
    av_opt_set(codec->priv_data, "tune", "zerolatency", 0);
    if ((rc = avcodec_open2(codec, encoder, nullptr)) < 0) {
        error = "cannot open the H.264 encoder: " + avError(rc);
        return nullptr;
    }
    state->stream = avformat_new_stream(format, nullptr);
    if (!state->stream || (rc = avcodec_parameters_from_context(state->stream->codecpar, codec)) < 0) {
        error = "cannot add the video stream";
        return nullptr;
    }
    state->stream->time_base = codecTimeBase;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if ((rc = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
        error = "cannot create " + path.string() + ": " + avError(rc);
        return nullptr;
    }
    if ((rc = avformat_write_header(format, nullptr)) < 0) {
        error = "cannot write the video header: " + avError(rc);
        return nullptr;
    }
    state->frame.reset(av_frame_alloc());
    state->frame->format = codec->pix_fmt;
    state->frame->width = codec->width;
    state->frame->height = codec->height;
    state->frame->color_range = AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(state->frame.get(), 0) < 0) {
        error = "out of memory for video frames";
        return nullptr;
    }
    state->packet.reset(av_packet_alloc());
    return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(state)));
}

int VideoWriter::width() const { return state_->codec->width; }
int VideoWriter::height() const { return state_->codec->height; }
std::uint64_t VideoWriter::frames() const { return state_->frames; }

bool VideoWriter::append(const BGRAFrame& source, std::int64_t timeUs, std::string& error)
{
    State& s = *state_;
    if (s.finished) {
        error = "the video is finished";
        return false;
    }
    if (!source.pixels || source.width <= 0 || source.height <= 0) {
        error = "empty video frame";
        return false;
    }
    if (!s.firstUs)
        s.firstUs = timeUs;
    std::int64_t pts = s.ptsOf(timeUs);
    if (pts <= s.lastPts)
        return true; // two frames within one tick of the codec clock: the later one adds nothing
    s.scale.reset(sws_getCachedContext(s.scale.release(), source.width, source.height, AV_PIX_FMT_BGRA, s.codec->width,
        s.codec->height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!s.scale) {
        error = "cannot convert video frames";
        return false;
    }
    // Full-range BGRA in, video-range BT.709 out.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(s.scale.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    if (av_frame_make_writable(s.frame.get()) < 0) {
        error = "video frame busy";
        return false;
    }
    const std::uint8_t* planes[1] = {source.pixels};
    const int strides[1] = {static_cast<int>(source.stride)};
    sws_scale(s.scale.get(), planes, strides, 0, source.height, s.frame->data, s.frame->linesize);
    s.frame->pts = pts;
    int rc = avcodec_send_frame(s.codec.get(), s.frame.get());
    if (rc < 0) {
        error = "video encoding failed: " + avError(rc);
        return false;
    }
    s.lastPts = pts;
    ++s.frames;
    return s.drain(error);
}

bool VideoWriter::finish(std::int64_t endUs, std::string& error)
{
    State& s = *state_;
    if (s.finished)
        return true;
    s.finished = true;
    int rc = avcodec_send_frame(s.codec.get(), nullptr);
    if (rc < 0 && rc != AVERROR_EOF) {
        error = "video encoding failed: " + avError(rc);
        return false;
    }
    if (!s.drain(error))
        return false;
    std::int64_t endPts = s.firstUs ? s.ptsOf(endUs) : 0;
    if (!s.writeHeld(std::max(endPts, s.lastPts + 1), error))
        return false;
    if ((rc = av_write_trailer(s.format.get())) < 0) {
        error = "cannot finish the video: " + avError(rc);
        return false;
    }
    if ((rc = avio_closep(&s.format->pb)) < 0) {
        error = "cannot close the video: " + avError(rc);
        return false;
    }
    return true;
}

} // namespace tarvo::media
