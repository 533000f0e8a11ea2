// What one instance of the module keeps for text data, side modules, host images and image
// sources (module build only), and the view of its own linear memory that every address an
// export receives is checked against.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "media/data/side_modules.h"
#include "media/data/text_data.h"

namespace tarvo::render::media {

// The host image record `tarvo_uiimage`: unpremultiplied RGBA rows (stride width × 4) as
// decoded, without the orientation applied; the last encode's bytes and the premultiplied
// copy. The record owns all three buffers (the module's allocator: a failed allocation is an
// ordinary 0 result, never an abort).
struct HostImage {
  HostImage() = default;
  HostImage(const HostImage&) = delete;
  HostImage& operator=(const HostImage&) = delete;
  ~HostImage();
  void dropEncoded();

  int32_t width = 0;
  int32_t height = 0;
  uint8_t* pixels = nullptr;
  uint8_t* encoded = nullptr;
  int32_t encodedSize = 0;
  uint8_t* premultiplied = nullptr;
  int32_t orientation = 1;  // EXIF 1 to 8
};

// One frame list entry as the native source reports it.
struct SourceFrame {
  int32_t durationMs;
  int32_t fullyReceived;
};

// The image source record `tarvo_image_source`: the native source's handle (released with
// the record), its frame list and the frames scripts may ask for.
struct ImageSourceRecord {
  ImageSourceRecord() = default;
  ImageSourceRecord(const ImageSourceRecord&) = delete;
  ImageSourceRecord& operator=(const ImageSourceRecord&) = delete;
  ~ImageSourceRecord();

  uint32_t native = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t orientation = 1;
  int32_t frameListSize = 0;
  SourceFrame* frames = nullptr;
  int32_t usable = 0;
};

struct MediaState {
  TextDataSlot textData;
  SideModuleTables sideModules;
  // Records handed out and not yet released, by address: a handle a script passes is used
  // only when it names one of these, so a stale or made-up handle is refused, not followed.
  std::unordered_map<uint32_t, std::unique_ptr<HostImage>> images;
  std::unordered_map<uint32_t, std::unique_ptr<ImageSourceRecord>> sources;
};

MediaState& mediaState();

// The module's linear memory as it is now (it only grows).
LinearMemory moduleMemory();
// Whether [address, address + length) lies in memory; a zero address holds nothing.
bool moduleHolds(uint32_t address, uint64_t length);
inline uint32_t addressOf(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// A live host image with width × height × 4 bytes of pixels, or null when allocation fails;
// the live record a handle names, or null; the release of a live record (others are ignored).
HostImage* newHostImage(int32_t width, int32_t height);
HostImage* findHostImage(uint32_t handle);
void releaseHostImage(uint32_t handle);

// The same for image sources (a new one has no native source and no frames yet).
ImageSourceRecord* newImageSource();
ImageSourceRecord* findImageSource(uint32_t handle);
void releaseImageSource(uint32_t handle);

// GIF data decodes only once the GIF side module is installed (its decoding then runs
// natively behind it); any other data is not held back. The range must lie in memory.
bool gifDecodable(uint32_t bytes, uint32_t length);

// The dictionary lookup of the text scans, answered natively.
int textScriptBit(uint32_t codePoint);

}  // namespace tarvo::render::media
