#pragma once
// Ownership of the libavformat/libavcodec objects we hold, in the manner of GUniquePtr:
// AVPtr<T> frees T with the library's own function.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace tarvo::app {

template <typename T>
struct AVDeleter;
template <>
struct AVDeleter<AVFormatContext> {
    // An output context also owns the file it opened.
    void operator()(AVFormatContext* context) const noexcept
    {
        if (context->pb && context->oformat && !(context->oformat->flags & AVFMT_NOFILE))
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
template <>
struct AVDeleter<AVCodecContext> {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
template <>
struct AVDeleter<AVFrame> {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
template <>
struct AVDeleter<AVPacket> {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
template <>
struct AVDeleter<SwsContext> {
    void operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
};

template <typename T>
using AVPtr = std::unique_ptr<T, AVDeleter<T>>;

} // namespace tarvo::app
