#pragma once
// Ownership of the libavformat/libavcodec objects we hold: AVPtr<T> is the UniquePtr that frees
// T with the library's own function.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "app/UniquePtr.h"

namespace tarvo::app {

template <>
struct UniqueDeleter<AVFormatContext> {
  // An output context also owns the file it opened.
  void operator()(AVFormatContext* context) const noexcept {
    if (context->pb && context->oformat && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
template <>
struct UniqueDeleter<AVCodecContext> {
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
template <>
struct UniqueDeleter<AVFrame> {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
template <>
struct UniqueDeleter<AVPacket> {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
template <>
struct UniqueDeleter<SwsContext> {
  void operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
};

template <typename T>
using AVPtr = UniquePtr<T>;

}  // namespace tarvo::app
