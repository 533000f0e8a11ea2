// The pixel conversions of host images: premultiplied rows in, unpremultiplied stored, and the
// premultiplied copy scripts read back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo::render::media {

// width ≥ 1, height ≥ 1, width ≤ ⌊0x3FFFFFFF / height⌋ and byteCount = width × 4 × height.
bool hostImageSizeValid(int32_t byteCount, int32_t width, int32_t height);

// c ← min(255, ⌊(c × 255 + ⌊a / 2⌋) / a⌋); alpha 0 stores 0, 0, 0, 0.
void unpremultiplyRows(const uint8_t* premultiplied, uint8_t* out, size_t pixels);
// c′ = ⌊(c × a + 127) / 255⌋, alpha copied.
void premultiplyRows(const uint8_t* unpremultiplied, uint8_t* out, size_t pixels);

}  // namespace tarvo::render::media
