// The codec entries of the gfx_* imports: decoding, encoding and image sources for the
// module's host images, and the script lookup of its text data scans. Results that the
// module copies into its own memory wait here under a handle until it takes them. A span
// outside memory, a stale handle or a length that does not match is a fault of the module
// and traps; a file that does not decode is an ordinary 0.
#include <cmath>
#include <cstdio>
#include <optional>
#include <cstring>
#include <string>

#include "codecs/complex_script.h"
#include "codecs/decoded_image.h"
#include "codecs/encode.h"
#include "codecs/exif.h"
#include "codecs/image_source.h"
#include "entry_memory.h"
#include "gfx_provider.h"
#include "raster/module_memory.h"

namespace tarvo::render::raster {
namespace {

using u32 = uint32_t;

// The text is 0x and eight hex digits, ten characters and a terminator, so 16 bytes hold any
// handle.
std::string stale(const char* entry, u32 handle) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", handle);
  return std::string(entry) + ": stale or foreign codec handle " + text;
}

// Writes the words one after another, four bytes each, without a bounds check: the caller must
// already hold a span of 4 bytes per word. The copy by memcpy lets out sit at any alignment.
void putWords(uint8_t* out, std::initializer_list<int32_t> words) {
  for (int32_t w : words) {
    std::memcpy(out, &w, 4);  // module memory is little-endian, as this host is
    out += 4;
  }
}

// Beyond the pixel count a host image may hold, a frame's byte count no longer fits 32 bits.
bool tooLarge(int width, int height) { return uint64_t(width) * uint64_t(height) > 0x3FFFFFFFu; }

// Reads no module memory and has no failure to report, so it ignores the binding and runs without
// runEntry.
u32 textScript(void*, u32 codePoint) { return u32(codecs::complexScriptBit(codePoint)); }

// Decodes the file and keeps the pixels under a handle, with width, height and orientation written
// to info as three 32-bit words. The module then fetches the pixels with codecTake, or drops them
// with codecRelease.
u32 imageDecode(void* b, u32 bytes, u32 length, u32 info) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    // Both spans are checked before any decoding, so a bad info address is reported even when the
    // file itself would not decode.
    auto in = span(binding, bytes, length);
    auto out = span(binding, info, 12);
    if (!in || !out) {
      failure =
          !in ? outside("gfx_image_decode", "bytes", bytes, length) : outside("gfx_image_decode", "info", info, 12);
      return 0;
    }
    auto image = codecs::decodeImage({in.data, in.size});
    if (!image || image->width <= 0 || image->height <= 0 || tooLarge(image->width, image->height)) return 0;
    const int32_t width = image->width, height = image->height, orientation = image->orientation;
    const u32 handle = binding.codecs.storeBytes(std::move(image->rgba));
    // info is filled only once the pixels are stored; on a result of 0 it keeps whatever the
    // module had there.
    if (handle != 0) putWords(out.data, {width, height, orientation});
    return handle;
  });
}

// Encodes RGBA pixels from module memory and keeps the file under a handle, its length written to
// info for the codecTake that follows. An unknown format or a bad size is a fault, while an
// orientation out of range or a failed encode gives an ordinary 0.
u32 imageEncode(void* b, u32 pixels, u32 width, u32 height, u32 format, u32 orientation, double quality, u32 info) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    // Read as signed, a width or height of 0x80000000 or more turns negative and is refused with
    // the zero sizes.
    const int32_t w = int32_t(width), h = int32_t(height);
    // 0x3FFFFFFF pixels of 4 bytes make 0xFFFFFFFC bytes, the largest such size that 32 bits can
    // hold; one more pixel would need 0x100000000.
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > 0x3FFFFFFFu) {
      failure = "gfx_image_encode: bad size " + std::to_string(w) + "x" + std::to_string(h);
      return 0;
    }
    const uint64_t size = uint64_t(w) * uint64_t(h) * 4;
    auto in = span(binding, pixels, size);
    auto out = span(binding, info, 4);
    if (!in || !out) {
      failure =
          !in ? outside("gfx_image_encode", "pixels", pixels, size) : outside("gfx_image_encode", "info", info, 4);
      return 0;
    }
    const codecs::RgbaView view{in.data, w, h};
    std::optional<std::vector<uint8_t>> encoded;
    switch (format) {
      case 0:  // PNG, orientation-only EXIF
      case 1:  // JPEG by quality, orientation-only EXIF
        if (orientation < 1 || orientation > 8) return 0;
        encoded = format == 0 ? codecs::encodePng(view, codecs::orientationExif(int(orientation)))
                              : codecs::encodeJpeg(view, codecs::orientationExif(int(orientation)),
                                                   codecs::JpegProfile::kQuality, quality);
        break;
      case 2:  // the photo library's JPEG
        // Unlike the formats above, 0 is accepted here and picks the subsampled profile; 1 to 8
        // pick the full one.
        if (orientation > 8) return 0;
        encoded = codecs::encodeJpeg(
            view, codecs::photoLibraryExif(int(orientation), u32(w), u32(h)),
            orientation == 0 ? codecs::JpegProfile::kPhotoSubsampled : codecs::JpegProfile::kPhotoFull, quality);
        break;
      default: failure = "gfx_image_encode: unknown format " + std::to_string(format); return 0;
    }
    // The length goes out as a signed 32-bit word, so a longer file is refused rather than
    // reported as negative.
    if (!encoded || encoded->empty() || encoded->size() > INT32_MAX) return 0;
    const int32_t length = int32_t(encoded->size());
    const u32 handle = binding.codecs.storeBytes(std::move(*encoded));
    if (handle != 0) putWords(out.data, {length});
    return handle;
  });
}

// Copies a stored result into module memory and frees it, so each handle can be taken once; a
// second take finds it stale. The handle of an image source is refused as stale too, since bytes()
// gives null for it.
u32 codecTake(void* b, u32 handle, u32 dst, u32 length) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    const std::vector<uint8_t>* bytes = binding.codecs.bytes(handle);
    if (bytes == nullptr) {
      failure = stale("gfx_codec_take", handle);
      return 0;
    }
    // The length must match exactly: a larger buffer is refused as well as a smaller one.
    if (bytes->size() != length) {
      failure = "gfx_codec_take: length " + std::to_string(length) + " differs from the result's " +
                std::to_string(bytes->size());
      return 0;
    }
    auto out = span(binding, dst, length);
    if (!out) {
      failure = outside("gfx_codec_take", "destination", dst, length);
      return 0;
    }
    std::memcpy(out.data, bytes->data(), length);
    // bytes points into the stored slot, so the release has to come after the copy.
    binding.codecs.release(handle);
    return 1;
  });
}

// Drops a result that was never taken, or closes an image source; both kinds share one handle
// table. A handle already used up by codecTake is a fault here.
void codecRelease(void* b, u32 handle) {
  runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    if (!binding.codecs.release(handle)) failure = stale("gfx_codec_release", handle);
    return 0;
  });
}

// Opens an image source that stays live until codecRelease, and writes seven words (28 bytes)
// about it to info. The last word is the size of the frame list, which is the count sourceFrames
// insists on; the frame count in the third word is a separate value.
u32 sourceOpen(void* b, u32 bytes, u32 length, u32 info) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    auto in = span(binding, bytes, length);
    auto out = span(binding, info, 28);
    if (!in || !out) {
      failure = !in ? outside("gfx_imagesource_open", "bytes", bytes, length)
                    : outside("gfx_imagesource_open", "info", info, 28);
      return 0;
    }
    auto source = codecs::ImageSource::open({in.data, in.size});
    if (!source || source->width() <= 0 || source->height() <= 0 || tooLarge(source->width(), source->height()))
      return 0;
    const codecs::ImageSource& s = *source;
    // Gathered before the move below: if the store has no free slot the source is destroyed, and s
    // would dangle.
    const int32_t words[7] = {s.width(),
                              s.height(),
                              s.frameCount(),
                              s.repetitionCount(),
                              int32_t(s.format()),
                              s.orientation(),
                              int32_t(s.frames().size())};
    const u32 handle = binding.codecs.storeSource(std::move(source));
    if (handle != 0) std::memcpy(out.data, words, sizeof words);
    return handle;
  });
}

// Writes eight bytes per frame, the duration in milliseconds and then 1 or 0 for fully received.
// The source stays open.
u32 sourceFrames(void* b, u32 handle, u32 dst, u32 count) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    const codecs::ImageSource* source = binding.codecs.source(handle);
    if (source == nullptr) {
      failure = stale("gfx_imagesource_frames", handle);
      return 0;
    }
    if (source->frames().size() != count) {
      failure = "gfx_imagesource_frames: " + std::to_string(count) + " frames asked of " +
                std::to_string(source->frames().size());
      return 0;
    }
    // With no frames there is nothing to write, so dst is not checked.
    if (count == 0) return 1;
    // Widened before multiplying: in 32 bits a count of 0x20000000 times 8 would wrap to 0 and
    // pass for an empty span.
    auto out = span(binding, dst, uint64_t(count) * 8);
    if (!out) {
      failure = outside("gfx_imagesource_frames", "destination", dst, uint64_t(count) * 8);
      return 0;
    }
    uint8_t* at = out.data;
    for (const codecs::FrameInfo& frame : source->frames()) {
      putWords(at, {frame.durationMs, frame.fullyReceived ? 1 : 0});
      at += 8;
    }
    return 1;
  });
}

// Copies one frame's pixels straight to dst, with no stored result or codecTake in between. The
// source stays open for further frames, and a frame it cannot give is an ordinary 0.
u32 sourceFrame(void* b, u32 handle, u32 index, u32 dst, u32 length) {
  return runEntry(b, [&](GfxBinding& binding, std::string& failure) -> u32 {
    const codecs::ImageSource* source = binding.codecs.source(handle);
    if (source == nullptr) {
      failure = stale("gfx_imagesource_frame", handle);
      return 0;
    }
    // Cannot exceed 32 bits, since sourceOpen turned away any source over 0x3FFFFFFF pixels.
    const uint64_t size = uint64_t(source->width()) * uint64_t(source->height()) * 4;
    if (size != length) {
      failure =
          "gfx_imagesource_frame: length " + std::to_string(length) + " differs from a frame's " + std::to_string(size);
      return 0;
    }
    auto out = span(binding, dst, length);
    if (!out) {
      failure = outside("gfx_imagesource_frame", "destination", dst, length);
      return 0;
    }
    auto frame = source->frame(int32_t(index));
    // dst was checked for exactly size bytes, so a frame of another size must not reach the copy.
    if (!frame || frame->rgba.size() != size) return 0;
    std::memcpy(out.data, frame->rgba.data(), size);
    return 1;
  });
}

}  // namespace

// Each signature lists the parameters after the binding pointer, i for a u32 and d for a double,
// then the result after the colon (none for gfx_codec_release). It has to change together with the
// function it describes.
const std::vector<tarvo_aot::NativeImportEntry>& codecImportEntries() {
  static const std::vector<tarvo_aot::NativeImportEntry> entries = {
      {"gfx_text_script", "i:i", entryFunction(&textScript)},
      {"gfx_image_decode", "iii:i", entryFunction(&imageDecode)},
      {"gfx_image_encode", "iiiiidi:i", entryFunction(&imageEncode)},
      {"gfx_codec_take", "iii:i", entryFunction(&codecTake)},
      {"gfx_codec_release", "i:", entryFunction(&codecRelease)},
      {"gfx_imagesource_open", "iii:i", entryFunction(&sourceOpen)},
      {"gfx_imagesource_frames", "iii:i", entryFunction(&sourceFrames)},
      {"gfx_imagesource_frame", "iiii:i", entryFunction(&sourceFrame)},
  };
  return entries;
}

}  // namespace tarvo::render::raster
