#pragma once
// Assembling a single-face OpenType file from a face's tables.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "face_reader.h"

namespace tarvo::fonts {

// The sum of the bytes read as big-endian 32-bit words, the last completed with zeros.
std::uint32_t tableChecksum(const std::uint8_t* bytes, std::size_t length);

// The sfnt file holding `tables` (sorted here by tag): "OTTO" when a "CFF " or "CFF2" table is
// present, else 00 01 00 00; records with checksum, offset and length; tables 4-byte aligned.
std::vector<std::uint8_t> buildSingleFaceFile(std::vector<SfntTable> tables);

// Whether `file` is laid out exactly as buildSingleFaceFile writes: header, sorted records,
// tables in order at aligned offsets, correct checksums and length.
bool isSoundSingleFaceFile(const std::vector<std::uint8_t>& file);

}  // namespace tarvo::fonts
