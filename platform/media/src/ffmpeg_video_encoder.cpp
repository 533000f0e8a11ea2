// The H.264 encoder library: libx264 through libavcodec, muxed by libavformat, frames
// converted to 4:2:0 by libswscale.
#include "video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "app/AVPtr.h"

namespace tarvo::media {
namespace {

// The codec's clock: 90 kHz, the usual video time scale; frame times are finer than a frame.
constexpr AVRational codecTimeBase{1, 90000};
// The rate the encoder plans its bits for: windows draw at most this often. Without it the
// encoder takes the clock's 90,000 ticks for frames a second and starves every frame of bits.
constexpr AVRational plannedFrameRate{60, 1};
// Bits per second. At the planned 60 frames a second this leaves about 667,000 bits, or 83 kB, for
// a frame.
constexpr std::int64_t averageBitRate = 40'000'000;

// The libraries' progress and notice lines would fill a capture run's standard error; only
// their errors are kept.
void quietenLibraries() {
  // The log level belongs to the whole process, so one call serves every encoder, even when
  // several threads create one at once.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE]{};
  av_strerror(code, text, sizeof text);
  return text;
}

// Each picture passes through append, which converts it into frame_ and sends it to the codec,
// then through drain, which parks the resulting packet in held_. writeHeld puts that packet in the
// file once the following time stamp gives its duration. finish flushes the codec and closes the
// file.
class FfmpegVideoEncoder final : public VideoEncoder {
 public:
  static std::unique_ptr<FfmpegVideoEncoder> create(const std::filesystem::path& path, const std::string& container,
                                                    int width, int height, std::string& error);

  int width() const override { return codec_->width; }
  int height() const override { return codec_->height; }
  std::uint64_t frames() const override { return frames_; }
  bool append(const BGRAFrame& frame, std::int64_t timeUs, std::string& error) override;
  bool finish(std::int64_t endUs, std::string& error) override;

 private:
  // Codec ticks since the first frame; firstUs_ must be set. With a first frame at 5,000,000 µs,
  // one at 5,016,667 µs gets 16,667 × 90,000 / 1,000,000, rounded to 1500.
  std::int64_t ptsOf(std::int64_t timeUs) const {
    return av_rescale_q(timeUs - *firstUs_, AVRational{1, 1000000}, codecTimeBase);
  }
  bool writeHeld(std::int64_t nextPts, std::string& error);
  bool drain(std::string& error);

  app::AVPtr<AVFormatContext> format_;
  app::AVPtr<AVCodecContext> codec_;
  app::AVPtr<AVFrame> frame_;
  app::AVPtr<AVPacket> packet_;
  // The encoder gives packets in presentation order (no B-frames), so each one's duration is
  // known when the next arrives; the last one's when the movie ends.
  app::AVPtr<AVPacket> held_;
  app::AVPtr<SwsContext> scale_;  // cached by the source size
  // Owned by format_ and freed with it.
  AVStream* stream_ = nullptr;
  std::optional<std::int64_t> firstUs_;
  // Starts below zero so that the first frame, whose time is 0, passes the later-than-last test in
  // append.
  std::int64_t lastPts_ = -1;
  std::uint64_t frames_ = 0;
  bool finished_ = false;
};

std::unique_ptr<FfmpegVideoEncoder> FfmpegVideoEncoder::create(const std::filesystem::path& path,
                                                               const std::string& container, int width, int height,
                                                               std::string& error) {
  quietenLibraries();
  auto encoder = std::make_unique<FfmpegVideoEncoder>();
  AVFormatContext* format = nullptr;
  int rc = avformat_alloc_output_context2(&format, nullptr, container.c_str(), path.c_str());
  // Owned from here on, before the check, so each early return below frees it; `format` stays as a
  // borrowed pointer.
  encoder->format_.reset(format);
  if (rc < 0 || !format) {
    error = "cannot make the video container: " + avError(rc);
    return nullptr;
  }
  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) {
    error = "no H.264 encoder";
    return nullptr;
  }
  encoder->codec_.reset(avcodec_alloc_context3(h264));
  AVCodecContext* codec = encoder->codec_.get();
  codec->width = width;
  codec->height = height;
  codec->pix_fmt = AV_PIX_FMT_NV12;
  codec->time_base = codecTimeBase;
  codec->framerate = plannedFrameRate;
  codec->bit_rate = averageBitRate;
  // Without B-frames packets leave in presentation order, which writeHeld needs to take a duration
  // from the next packet's time.
  codec->max_b_frames = 0;
  codec->color_primaries = AVCOL_PRI_BT709;
  codec->color_trc = AVCOL_TRC_IEC61966_2_1;
  codec->colorspace = AVCOL_SPC_BT709;
  codec->color_range = AVCOL_RANGE_MPEG;
  // Such containers keep the codec's parameter sets in their header instead of in the packets. The
  // flag has to be set before the codec is opened.
  if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Frames arrive as the window draws: encode fast and without look-ahead.
  av_opt_set(codec->priv_data, "preset", "veryfast", 0);
  av_opt_set(codec->priv_data, "tune", "zerolatency", 0);
  if ((rc = avcodec_open2(codec, h264, nullptr)) < 0) {
    error = "cannot open the H.264 encoder: " + avError(rc);
    return nullptr;
  }
  encoder->stream_ = avformat_new_stream(format, nullptr);
  // Copied only after avcodec_open2, which fills in the extradata that the container header needs.
  if (!encoder->stream_ || (rc = avcodec_parameters_from_context(encoder->stream_->codecpar, codec)) < 0) {
    error = "cannot add the video stream";
    return nullptr;
  }
  // Only a wish: avformat_write_header may choose another time base, so writeHeld converts to
  // whatever the stream has by then.
  encoder->stream_->time_base = codecTimeBase;
  std::error_code ignored;
  // A missing old file is no error, and a path that cannot be written shows up in avio_open just
  // below.
  std::filesystem::remove(path, ignored);
  if ((rc = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
    error = "cannot create " + path.string() + ": " + avError(rc);
    return nullptr;
  }
  if ((rc = avformat_write_header(format, nullptr)) < 0) {
    error = "cannot write the video header: " + avError(rc);
    return nullptr;
  }
  encoder->frame_.reset(av_frame_alloc());
  encoder->frame_->format = codec->pix_fmt;
  encoder->frame_->width = codec->width;
  encoder->frame_->height = codec->height;
  encoder->frame_->color_range = AVCOL_RANGE_MPEG;
  // Allocates the planes from the format and size set above, so those come first.
  if (av_frame_get_buffer(encoder->frame_.get(), 0) < 0) {
    error = "out of memory for video frames";
    return nullptr;
  }
  encoder->packet_.reset(av_packet_alloc());
  return encoder;
}

// Writes the waiting packet, which lasts until `nextPts` in codec ticks: held at 1500 with the
// next at 3000, it lasts 1500 ticks, a sixtieth of a second. With nothing held, as before the
// first packet, it succeeds at once.
bool FfmpegVideoEncoder::writeHeld(std::int64_t nextPts, std::string& error) {
  if (!held_) return true;
  held_->duration = std::max<std::int64_t>(1, nextPts - held_->pts);
  // Converts times and duration together, so the duration must already be set in codec ticks.
  av_packet_rescale_ts(held_.get(), codecTimeBase, stream_->time_base);
  held_->stream_index = stream_->index;
  int rc = av_interleaved_write_frame(format_.get(), held_.get());
  // The muxer takes over the packet's data even on failure, so held_ can be emptied before the
  // result is looked at.
  held_.reset();
  if (rc < 0) {
    error = "cannot write video packet: " + avError(rc);
    return false;
  }
  return true;
}

// Takes every packet the encoder has ready.
bool FfmpegVideoEncoder::drain(std::string& error) {
  while (true) {
    int rc = avcodec_receive_packet(codec_.get(), packet_.get());
    // EAGAIN means the encoder wants another frame first, EOF that a flush has given up its last
    // packet; both end the loop normally.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      error = "video encoding failed: " + avError(rc);
      return false;
    }
    // The new packet's time ends the held one, which must be written before it is replaced.
    if (!writeHeld(packet_->pts, error)) return false;
    held_.reset(av_packet_alloc());
    av_packet_move_ref(held_.get(), packet_.get());
  }
}

bool FfmpegVideoEncoder::append(const BGRAFrame& source, std::int64_t timeUs, std::string& error) {
  if (finished_) {
    error = "the video is finished";
    return false;
  }
  if (!source.pixels || source.width <= 0 || source.height <= 0) {
    error = "empty video frame";
    return false;
  }
  if (!firstUs_) firstUs_ = timeUs;
  std::int64_t pts = ptsOf(timeUs);
  if (pts <= lastPts_) return true;  // two frames within one tick of the codec clock: the later one adds nothing
  // The call either reuses the old context or frees it and makes another, so ownership is released
  // to it and the answer taken back.
  scale_.reset(sws_getCachedContext(scale_.release(), source.width, source.height, AV_PIX_FMT_BGRA, codec_->width,
                                    codec_->height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scale_) {
    error = "cannot convert video frames";
    return false;
  }
  // Full-range BGRA in, video-range BT.709 out.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Repeated for every frame because the context may be new. Brightness 0 and 1 << 16, which is
  // 1.0 in 16.16 fixed point, leave the picture's levels alone.
  sws_setColorspaceDetails(scale_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  // The encoder may still hold a reference to the previous picture; this gives frame_ its own
  // memory before it is overwritten.
  if (av_frame_make_writable(frame_.get()) < 0) {
    error = "video frame busy";
    return false;
  }
  const std::uint8_t* planes[1] = {source.pixels};
  const int strides[1] = {static_cast<int>(source.stride)};
  sws_scale(scale_.get(), planes, strides, 0, source.height, frame_->data, frame_->linesize);
  frame_->pts = pts;
  int rc = avcodec_send_frame(codec_.get(), frame_.get());
  if (rc < 0) {
    error = "video encoding failed: " + avError(rc);
    return false;
  }
  // Moved on only once the encoder has taken the frame, so a failed or dropped one is neither
  // counted nor blocks its time stamp.
  lastPts_ = pts;
  ++frames_;
  return drain(error);
}

bool FfmpegVideoEncoder::finish(std::int64_t endUs, std::string& error) {
  if (finished_) return true;
  finished_ = true;
  // A null frame starts the flush: drain then receives all remaining packets up to EOF.
  int rc = avcodec_send_frame(codec_.get(), nullptr);
  if (rc < 0 && rc != AVERROR_EOF) {
    error = "video encoding failed: " + avError(rc);
    return false;
  }
  if (!drain(error)) return false;
  // Without any frame there is no time origin for ptsOf, and no held packet to use the value.
  std::int64_t endPts = firstUs_ ? ptsOf(endUs) : 0;
  // An end at or before the last frame still shows it for one tick: last 3000 and end 2900 give
  // 3001.
  if (!writeHeld(std::max(endPts, lastPts_ + 1), error)) return false;
  // Comes after the last packet, as it completes the index, and before the close, as it still
  // writes through pb.
  if ((rc = av_write_trailer(format_.get())) < 0) {
    error = "cannot finish the video: " + avError(rc);
    return false;
  }
  // Writes out what is still buffered, so a full disk may first be noticed here.
  if ((rc = avio_closep(&format_->pb)) < 0) {
    error = "cannot close the video: " + avError(rc);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace tarvo::media

// C linkage keeps the symbol name plain for lookup at run time. The caller owns the encoder; null
// comes with `error` set.
extern "C" __attribute__((visibility("default"))) tarvo::media::VideoEncoder* tarvo_create_video_encoder(
    const std::filesystem::path& path, const std::string& container, int width, int height, std::string& error) {
  return tarvo::media::FfmpegVideoEncoder::create(path, container, width, height, error).release();
}
