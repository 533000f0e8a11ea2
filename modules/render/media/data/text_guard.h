// The guard that operations bringing text into paragraph layout or Lottie text run first
// (module build): the require code of the text, 0 when it may be laid out now, 2 when it needs
// a break dictionary that is not registered yet, 1 for bad arguments. A guarded operation
// refuses (adds nothing, returns null or false) unless the code is 0.
#pragma once

#include <cstdint>

namespace tarvo::render::media {

int32_t textLayoutRequire(const uint8_t* utf8, int32_t length);

// Registers the script function `_tarvoTextStatus` (text → the require code of its UTF-8).
void registerTextStatus();

}  // namespace tarvo::render::media
