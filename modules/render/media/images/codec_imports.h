// The native codecs as the module imports them (wasm32 only), served by the gfx_* provider.
// Results the module copies into its memory wait natively under a handle: the module takes
// them with gfx_codec_take (which releases the handle) or drops them with gfx_codec_release.
#pragma once

#include <cstdint>

#define TARVO_CODEC_IMPORT(name) __attribute__((import_module("env"), import_name(#name)))

extern "C" {

// The dictionary bit (Myanmar 1, Khmer 2, Lao 4, Thai 8) of a code point, 0 for none.
TARVO_CODEC_IMPORT(gfx_text_script) uint32_t gfx_text_script(uint32_t codePoint);
// A complete decode of [bytes, bytes + length); info receives width, height and the EXIF
// orientation (0 when the file has none) as three i32. 0 when the file does not decode.
TARVO_CODEC_IMPORT(gfx_image_decode) uint32_t gfx_image_decode(uint32_t bytes, uint32_t length, uint32_t info);
// Unpremultiplied RGBA rows encoded as format 0 PNG, 1 JPEG by quality (orientation 1 to 8 as
// an orientation-only EXIF block) or 2 the photo library's JPEG (orientation 0 to 8); info
// receives the encoded length as one i32. 0 when encoding fails.
TARVO_CODEC_IMPORT(gfx_image_encode)
uint32_t gfx_image_encode(uint32_t pixels, int32_t width, int32_t height, uint32_t format, uint32_t orientation,
                          double quality, uint32_t info);
// Copies a waiting result of exactly length bytes to dst and releases its handle.
TARVO_CODEC_IMPORT(gfx_codec_take) uint32_t gfx_codec_take(uint32_t handle, uint32_t dst, uint32_t length);
TARVO_CODEC_IMPORT(gfx_codec_release) void gfx_codec_release(uint32_t handle);
// An image source over a copy of the bytes; info receives seven i32: width, height, frame
// count, repetition count, format code, EXIF orientation and the length of the frame list.
TARVO_CODEC_IMPORT(gfx_imagesource_open)
uint32_t gfx_imagesource_open(uint32_t bytes, uint32_t length, uint32_t info);
// The frame list: count pairs of i32 (duration in milliseconds, fully received 0/1).
TARVO_CODEC_IMPORT(gfx_imagesource_frames)
uint32_t gfx_imagesource_frames(uint32_t source, uint32_t dst, uint32_t count);
// Frame index composited into width × height × 4 unpremultiplied RGBA bytes at dst; 0 when it
// gives no image.
TARVO_CODEC_IMPORT(gfx_imagesource_frame)
uint32_t gfx_imagesource_frame(uint32_t source, int32_t index, uint32_t dst, uint32_t length);
}

#undef TARVO_CODEC_IMPORT
