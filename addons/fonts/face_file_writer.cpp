/*
 * Lays out a font file from a list of tables, and checks that a given file has exactly that
 * layout. The layout is a 12-byte header, one 16-byte record per table, then the tables in record
 * order, each filled with zeros to a multiple of four. buildSingleFaceFile and
 * isSoundSingleFaceFile share the byte, padding, checksum and directory helpers. A change to what
 * one writes must be matched in what the other accepts, or freshly written cache files are
 * rejected and extracted again at each request.
 */
#include "face_file_writer.h"

#include <algorithm>

namespace tarvo::fonts {
namespace {

constexpr std::uint32_t kTagCff = 0x43464620;   // "CFF "
constexpr std::uint32_t kTagCff2 = 0x43464632;  // "CFF2"
constexpr std::uint32_t kTrueTypeVersion = 0x00010000;
constexpr std::uint32_t kCffVersion = 0x4f54544f;  // "OTTO"

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
std::size_t padded(std::size_t length) { return (length + 3) & ~std::size_t(3); }

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v & 0xffff);
}
std::uint32_t get16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }
std::uint32_t get32(const std::uint8_t* p) { return (get16(p) << 16) | get16(p + 2); }

struct DirectoryFields {
  std::uint32_t searchRange = 0, entrySelector = 0, rangeShift = 0;
};
// Derives the header's binary-search fields from the largest power of two not above n. For n = 10
// that power is 8, giving searchRange 128, entrySelector 3 and rangeShift 160 - 128 = 32. Zero
// tables give all zeros.
DirectoryFields directoryFields(std::uint32_t n) {
  DirectoryFields f;
  if (n == 0) return f;
  std::uint32_t power = 1;
  while (power * 2 <= n) {
    power *= 2;
    ++f.entrySelector;
  }
  f.searchRange = 16 * power;
  f.rangeShift = 16 * n - f.searchRange;
  return f;
}

}  // namespace

// The sum wraps modulo 2^32, as the format defines it. A tail of 01 02 counts as the word
// 0x01020000.
std::uint32_t tableChecksum(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) sum += get32(bytes + i);
  if (i < length) {
    std::uint8_t last[4] = {0, 0, 0, 0};
    std::copy(bytes + i, bytes + length, last);
    sum += get32(last);
  }
  return sum;
}

std::vector<std::uint8_t> buildSingleFaceFile(std::vector<SfntTable> tables) {
  // isSoundSingleFaceFile requires ascending tags, and the caller may pass the tables in any
  // order.
  std::stable_sort(tables.begin(), tables.end(), [](const SfntTable& a, const SfntTable& b) { return a.tag < b.tag; });
  const auto n = static_cast<std::uint32_t>(tables.size());
  bool cff = false;
  // Two tables of 5 and 8 bytes need 12 + 32 + 8 + 8 = 60 bytes.
  std::size_t length = 12 + 16 * std::size_t(n);
  for (const auto& table : tables) {
    cff = cff || table.tag == kTagCff || table.tag == kTagCff2;
    length += padded(table.bytes.size());
  }

  std::vector<std::uint8_t> file(length, 0);  // one buffer at its final size, zero padding included
  put32(&file[0], cff ? kCffVersion : kTrueTypeVersion);
  put16(&file[4], n);
  const DirectoryFields fields = directoryFields(n);
  put16(&file[6], fields.searchRange);
  put16(&file[8], fields.entrySelector);
  put16(&file[10], fields.rangeShift);

  std::size_t offset = 12 + 16 * std::size_t(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const SfntTable& table = tables[i];
    std::copy(table.bytes.begin(), table.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
    std::uint8_t* record = &file[12 + 16 * std::size_t(i)];
    put32(record, table.tag);
    // The zero padding would add nothing to the sum, so the unpadded length is enough.
    put32(record + 4, tableChecksum(table.bytes.data(), table.bytes.size()));
    put32(record + 8, static_cast<std::uint32_t>(offset));
    // The record holds the true length; only the running offset counts the padding.
    put32(record + 12, static_cast<std::uint32_t>(table.bytes.size()));
    offset += padded(table.bytes.size());
  }
  return file;
}

bool isSoundSingleFaceFile(const std::vector<std::uint8_t>& file) {
  if (file.size() < 12) return false;
  const std::uint32_t version = get32(&file[0]);
  if (version != kTrueTypeVersion && version != kCffVersion) return false;
  const std::uint32_t n = get16(&file[4]);
  const DirectoryFields fields = directoryFields(n);
  if (get16(&file[6]) != fields.searchRange || get16(&file[8]) != fields.entrySelector ||
      get16(&file[10]) != fields.rangeShift) {
    return false;
  }
  std::size_t offset = 12 + 16 * std::size_t(n);
  if (file.size() < offset) return false;
  std::uint32_t previousTag = 0;
  bool cff = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* record = &file[12 + 16 * std::size_t(i)];
    const std::uint32_t tag = get32(record), checksum = get32(record + 4);
    const std::uint32_t tableOffset = get32(record + 8), tableLength = get32(record + 12);
    // Strictly ascending, so a repeated tag fails as well.
    if (i > 0 && tag <= previousTag) return false;
    // Each table must start where the previous one's padding ended, which rules out gaps and
    // overlaps. offset never exceeds the file size here, so the subtraction can't wrap.
    if (tableOffset != offset || file.size() - offset < padded(tableLength)) return false;
    if (tableChecksum(&file[offset], tableLength) != checksum) return false;
    for (std::size_t pad = offset + tableLength; pad < offset + padded(tableLength); ++pad) {
      if (file[pad] != 0) return false;
    }
    cff = cff || tag == kTagCff || tag == kTagCff2;
    previousTag = tag;
    offset += padded(tableLength);
  }
  // Nothing may follow the last table's padding, and the version must agree with whether a CFF
  // table was seen.
  return offset == file.size() && (version == kCffVersion) == cff;
}

}  // namespace tarvo::fonts
