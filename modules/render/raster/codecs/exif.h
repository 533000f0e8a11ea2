// Our own EXIF reader and writers: the orientation of a TIFF-structured EXIF block, the
// orientation-only block that image encoding writes, and the photo-library block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo::render::codecs {

// The Orientation tag (0x0112) of IFD0, 1 to 8, or nothing when the block is not TIFF, has
// no such tag or holds a value outside 1 to 8. Either byte order is read.
std::optional<int> readExifOrientation(const uint8_t* data, size_t size);

// A big-endian TIFF block whose IFD0 holds only the Orientation tag (1 to 8).
std::vector<uint8_t> orientationExif(int exifOrientation);

// The photo-library block: 80 bytes when the orientation is 0 or 1 (with an Orientation
// entry of 1), 68 bytes otherwise; pixel dimensions swap for orientations 5 to 8.
std::vector<uint8_t> photoLibraryExif(int exifOrientation, uint32_t width, uint32_t height);

// Script orientation code (0 to 7) of an EXIF orientation (0 to 8), and back.
int scriptOrientationOfExif(int exifOrientation);
int exifOrientationOfScript(int scriptCode);

}  // namespace tarvo::render::codecs
