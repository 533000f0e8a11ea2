/*
 * Keeps host images and image sources in two maps keyed by each record's own address, the number a
 * script holds as its handle. Creating a record moves its owning pointer into a map, a lookup
 * compares the number without following it, and a release erases the entry, whose destructor frees
 * what the record owns. Address checks use the memory size at the moment of the call.
 */
#include "media/media_state.h"

#include <cstdlib>
#include <new>

#include "media/images/codec_imports.h"

namespace tarvo::render::media {

MediaState& mediaState() {
  // One per instance: the module's data lives in the instance's own memory.
  static MediaState state;
  return state;
}

LinearMemory moduleMemory() {
  LinearMemory memory;
  // Address 0 is memory like any other here; read through a volatile so the compiler draws
  // no conclusions from a null base.
  static volatile uintptr_t zero = 0;
  memory.base = reinterpret_cast<const uint8_t*>(uintptr_t(zero));
  memory.size = uint64_t(__builtin_wasm_memory_size(0)) * 65536u;
  return memory;
}

bool moduleHolds(uint32_t address, uint64_t length) { return address != 0 && moduleMemory().holds(address, length); }

HostImage::~HostImage() {
  std::free(pixels);
  std::free(encoded);
  std::free(premultiplied);
}

void HostImage::dropEncoded() {
  std::free(encoded);
  encoded = nullptr;
  encodedSize = 0;
}

ImageSourceRecord::~ImageSourceRecord() {
  if (native != 0) gfx_codec_release(native);
  std::free(frames);
}

HostImage* newHostImage(int32_t width, int32_t height) {
  std::unique_ptr<HostImage> image(new (std::nothrow) HostImage);
  if (!image) return nullptr;
  image->width = width;
  image->height = height;
  // The product must fit the 32-bit size_t: 0x3FFFFFFF pixels still do, at 0xFFFFFFFC bytes. The
  // pixels start unset, so the caller fills them.
  image->pixels = static_cast<uint8_t*>(std::malloc(size_t(width) * size_t(height) * 4));
  if (image->pixels == nullptr) return nullptr;
  // Taken before the move below, which leaves `image` null.
  HostImage* live = image.get();
  mediaState().images.emplace(addressOf(live), std::move(image));
  return live;
}

HostImage* findHostImage(uint32_t handle) {
  auto& images = mediaState().images;
  auto found = images.find(handle);
  return found == images.end() ? nullptr : found->second.get();
}

void releaseHostImage(uint32_t handle) { mediaState().images.erase(handle); }

ImageSourceRecord* newImageSource() {
  std::unique_ptr<ImageSourceRecord> source(new (std::nothrow) ImageSourceRecord);
  if (!source) return nullptr;
  ImageSourceRecord* live = source.get();
  mediaState().sources.emplace(addressOf(live), std::move(source));
  return live;
}

ImageSourceRecord* findImageSource(uint32_t handle) {
  auto& sources = mediaState().sources;
  auto found = sources.find(handle);
  return found == sources.end() ? nullptr : found->second.get();
}

void releaseImageSource(uint32_t handle) { mediaState().sources.erase(handle); }

bool gifDecodable(uint32_t bytes, uint32_t length) {
  // With the module installed the bytes are not read at all; otherwise only data that looks like
  // GIF is held back.
  return mediaState().sideModules.gifReady() ||
         !looksLikeGif(reinterpret_cast<const uint8_t*>(uintptr_t(bytes)), length);
}

int textScriptBit(uint32_t codePoint) { return int(gfx_text_script(codePoint)); }

}  // namespace tarvo::render::media
