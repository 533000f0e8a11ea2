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
// The current frame at width × height as a device image (released with gfx_release); 0 when
// it cannot be made.
TARVO_LOTTIE_IMPORT(gfx_lottie_frame) uint32_t gfx_lottie_frame(uint32_t animation, uint32_t width, uint32_t height);
// The colour (0), opacity (1), transform (3) properties or the markers (4) as packed records in
// codec bytes (taken with gfx_codec_take): per record a u32 byte count and the key, then the
// ARGB u32, one f32, nine f32, or t0 and t1 as f64. Their length goes to lengthOut.
TARVO_LOTTIE_IMPORT(gfx_lottie_properties)
uint32_t gfx_lottie_properties(uint32_t animation, uint32_t kind, uint32_t lengthOut);
// Sets every property of the kind (0, 1, 3) under the key from the f32 values; 1 when one is named.
TARVO_LOTTIE_IMPORT(gfx_lottie_set)
uint32_t gfx_lottie_set(uint32_t animation, uint32_t kind, uint32_t key, uint32_t keyLength, uint32_t values);
// The version string as codec bytes (taken with gfx_codec_take); its length at lengthOut.
TARVO_LOTTIE_IMPORT(gfx_lottie_version) uint32_t gfx_lottie_version(uint32_t animation, uint32_t lengthOut);
TARVO_LOTTIE_IMPORT(gfx_lottie_release) void gfx_lottie_release(uint32_t animation);
}

#undef TARVO_LOTTIE_IMPORT
