// What one instance of the module keeps for text data, side modules, host images and image
// sources (module build only), and the view of its own linear memory that every address an
// export receives is checked against.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "media/side_modules.h"
#include "media/text_data.h"

namespace tarvo::render::media {

// The host image record `tarvo_uiimage`: unpremultiplied RGBA rows (stride width × 4) as
// decoded, without the orientation applied; the last encode's bytes and the premultiplied
// copy, each owned by the record.
struct HostImage {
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

// The image source record `tarvo_image_source`: the native source's handle, its frame list
// and the frames scripts may ask for.
struct ImageSourceRecord {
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
  // Records handed out and not yet released: a handle a script passes is used only when it
  // names one of these, so a stale or made-up handle is refused instead of followed.
  std::unordered_set<const HostImage*> images;
  std::unordered_set<const ImageSourceRecord*> sources;
};

MediaState& mediaState();

// The module's linear memory as it is now (it only grows).
LinearMemory moduleMemory();
// Whether [address, address + length) lies in memory; a zero address holds nothing.
bool moduleHolds(uint32_t address, uint64_t length);
inline uint32_t addressOf(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// GIF data decodes only once the GIF side module is installed (its decoding then runs
// natively behind it); any other data is not held back. The range must lie in memory.
bool gifDecodable(uint32_t bytes, uint32_t length);

// The dictionary lookup of the text scans, answered natively.
int textScriptBit(uint32_t codePoint);

}  // namespace tarvo::render::media

namespace tarvo::render::media {

// A live host image record with width × height × 4 bytes of pixels, or null when allocation
// fails; and its release (null is ignored).
HostImage* newHostImage(int32_t width, int32_t height);
void releaseHostImage(HostImage* image);

}  // namespace tarvo::render::media
