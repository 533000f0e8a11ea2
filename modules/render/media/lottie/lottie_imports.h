// The native Lottie player as the module imports it (wasm32 only): built from a request block
// in module memory, named by a handle the native side checks on every call (a stale handle or a
// span outside memory traps with a message).
#pragma once

#include <cstdint>

#define TARVO_LOTTIE_IMPORT(name) __attribute__((import_module("env"), import_name(#name)))

extern "C" {

// request: document address and length, asset count, names, datas and sizes arrays, key prefix
// address and length, mode (0 plain, 1 managed); nine u32. 0 when the player refuses it.
TARVO_LOTTIE_IMPORT(gfx_lottie_make) uint32_t gfx_lottie_make(uint32_t request);
// Duration in seconds, frame rate, width and height: four f64 at out.
TARVO_LOTTIE_IMPORT(gfx_lottie_info) uint32_t gfx_lottie_info(uint32_t animation, uint32_t out);
// Seeks to normalised time t (byFrame 0) or to a frame (byFrame 1); the damaged bounds go to
// rectOut (four f32) unless it is 0. 1 when they are not empty.
TARVO_LOTTIE_IMPORT(gfx_lottie_seek)
uint32_t gfx_lottie_seek(uint32_t animation, double t, uint32_t byFrame, uint32_t rectOut);
// The current frame at width × height, premultiplied RGBA, into dst; 1 when written.
TARVO_LOTTIE_IMPORT(gfx_lottie_pixels)
uint32_t gfx_lottie_pixels(uint32_t animation, uint32_t width, uint32_t height, uint32_t dst);
// The version string as codec bytes (taken with gfx_codec_take); its length at lengthOut.
TARVO_LOTTIE_IMPORT(gfx_lottie_version) uint32_t gfx_lottie_version(uint32_t animation, uint32_t lengthOut);
TARVO_LOTTIE_IMPORT(gfx_lottie_release) void gfx_lottie_release(uint32_t animation);
}

#undef TARVO_LOTTIE_IMPORT
