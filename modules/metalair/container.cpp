/*
 * Turns the header and function list of a Metal library into one entry per function, leaving the
 * code bytes where they are. read_entries narrows the input step by step: the file range yields
 * the list and bitcode ranges, the list yields a range per entry, and read_tags collects the tags
 * of that entry into a PendingEntry. A failed structural check comes back as nullopt, which
 * parse_metal_library turns into one general error. Function types are checked last, once the
 * whole container has been read.
 */
#include "container.h"

#include <cstring>
#include <optional>
#include <unordered_set>

#include "utf8.h"

namespace metalair {
namespace {

constexpr std::uint64_t kTwoTo32 = 0x100000000ull;
constexpr std::uint64_t kMaxU32Offset = kTwoTo32 - 5;
// Limits what is reserved on the strength of the file's own count; a longer list still grows as
// entries are added.
constexpr std::size_t kReservedEntries = 1024;

AirError rejected() { return AirError{"Invalid library file", kContainerRejected}; }

// Every read is bounded by the range it is taken from; a failed read rejects the file.
struct Range {
  const std::uint8_t* data;
  std::uint64_t size;

  std::optional<std::uint64_t> u64(std::uint64_t o) const {
    if (o > size || size - o < 8) return std::nullopt;
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | data[o + k];
    // Values of 2^32 or more are refused, so two numbers read this way can be added in 64 bits
    // without wrapping, which sub() relies on.
    if (v >= kTwoTo32) return std::nullopt;
    return v;
  }
  std::optional<std::uint32_t> u32(std::uint64_t o) const {
    if (o > kMaxU32Offset || o > size || size - o < 4) return std::nullopt;
    return std::uint32_t(data[o]) | std::uint32_t(data[o + 1]) << 8 | std::uint32_t(data[o + 2]) << 16 |
           std::uint32_t(data[o + 3]) << 24;
  }
  std::optional<std::uint16_t> u16(std::uint64_t o) const {
    if (o > size || size - o < 2) return std::nullopt;
    return std::uint16_t(data[o] | data[o + 1] << 8);
  }
  std::optional<Range> sub(std::uint64_t start, std::uint64_t length) const {
    if (start + length >= kTwoTo32 || start + length > size) return std::nullopt;
    return Range{data + start, length};
  }
  // Does no bounds check of its own: the caller must know that four bytes exist at o.
  bool tag_is(std::uint64_t o, const char* name) const { return std::memcmp(data + o, name, 4) == 0; }
};

struct PendingEntry {
  std::optional<std::string> name;
  std::optional<std::uint8_t> type;
  std::optional<std::uint64_t> bitcode_offset;
  std::optional<std::uint64_t> bitcode_size;
};

// Walks the tags of one entry from offset 4 up to ENDT.
bool read_tags(const Range& entry, PendingEntry& out) {
  std::uint64_t t = 4;
  while (true) {
    if (t > entry.size || entry.size - t < 4) return false;
    // ENDT has no size field, so it is tested before the six bytes of a full tag header are
    // demanded.
    if (entry.tag_is(t, "ENDT")) return true;
    if (entry.size - t < 6) return false;
    const std::uint16_t data_size = *entry.u16(t + 4);
    const auto data = entry.sub(t + 6, data_size);
    if (!data) return false;
    if (entry.tag_is(t, "NAME")) {
      if (data->size == 0 || data->data[data->size - 1] != 0) return false;
      std::span<const std::uint8_t> bytes(data->data, data->size - 1);
      if (!is_valid_utf8(bytes)) return false;
      out.name.emplace(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else if (entry.tag_is(t, "TYPE")) {
      if (data->size != 1) return false;
      out.type = data->data[0];
    } else if (entry.tag_is(t, "OFFT")) {
      if (data->size != 24) return false;
      // The last of the three 64-bit values is used; read_entries takes it relative to the bitcode
      // section, not to the file.
      out.bitcode_offset = data->u64(16);
      if (!out.bitcode_offset) return false;
    } else if (entry.tag_is(t, "MDSZ")) {
      if (data->size != 8) return false;
      out.bitcode_size = data->u64(0);
      if (!out.bitcode_size) return false;
    }
    // Steps over the four-byte tag, two-byte size and data: a three-byte NAME at 4 puts the next
    // tag at 13. Unknown tags are skipped the same way, and a repeated tag overwrites the earlier
    // value.
    t += 6 + std::uint64_t(data_size);
    if (t > kMaxU32Offset) return false;
  }
}

// Steps up to the list of well-formed entries; nullopt rejects the container.
std::optional<AirLibrary> read_entries(std::span<const std::uint8_t> library) {
  if (library.size() > kMaxLibraryBytes) return std::nullopt;
  if (library.size() < kLibraryHeaderBytes || std::memcmp(library.data(), "MTLB", 4) != 0) return std::nullopt;
  const Range file{library.data(), library.size()};
  const auto file_size = file.u64(16);
  if (!file_size || *file_size != library.size()) return std::nullopt;

  const auto list_offset = file.u64(24);
  const auto list_size = file.u64(32);
  if (!list_offset || !list_size || *list_size > kMaxU32Offset) return std::nullopt;
  // The stored list size leaves out the four-byte count in front of the entries, hence the extra
  // 4.
  const auto list = file.sub(*list_offset, *list_size + 4);
  if (!list) return std::nullopt;

  const auto bitcode_offset = file.u64(72);
  const auto bitcode_size = file.u64(80);
  if (!bitcode_offset || !bitcode_size) return std::nullopt;
  const auto bitcode = file.sub(*bitcode_offset, *bitcode_size);
  if (!bitcode) return std::nullopt;

  const auto count = list->u32(0);
  if (!count) return std::nullopt;
  AirLibrary entries;
  entries.reserve(std::min<std::size_t>(*count, kReservedEntries));
  std::unordered_set<std::string> names;

  std::uint32_t position = 4;
  for (std::uint32_t i = 0; i < *count; ++i) {
    // An entry's size counts its own four bytes, so a size below 8 has no room for ENDT and fails
    // in read_tags.
    const auto entry_size = list->u32(position);
    if (!entry_size) return std::nullopt;
    const auto entry = list->sub(position, *entry_size);
    if (!entry) return std::nullopt;
    position += *entry_size;  // wraps like the file's own 32-bit arithmetic

    PendingEntry pending;
    if (!read_tags(*entry, pending)) return std::nullopt;
    if (!pending.name || !pending.type || !pending.bitcode_offset || !pending.bitcode_size) return std::nullopt;
    const auto code = bitcode->sub(*pending.bitcode_offset, *pending.bitcode_size);
    if (!code) return std::nullopt;
    // Duplicate names reject the file. The set takes a copy, so this must come before the name is
    // moved into the entry.
    if (!names.insert(*pending.name).second) return std::nullopt;
    entries.push_back(AirLibraryEntry{std::move(*pending.name), std::span<const std::uint8_t>(code->data, code->size),
                                      *pending.type});
  }
  return entries;
}

}  // namespace

AirOutcome<AirLibrary> parse_metal_library(std::span<const std::uint8_t> library) {
  auto entries = read_entries(library);
  if (!entries) return rejected();
  for (const auto& entry : *entries) {
    // One function of an unsupported type fails the whole library, even if the caller wants a
    // different function.
    if (entry.type == 3 || entry.type > 4) {
      return air_error(format_message("AIR unknown function {} is unsupported", {entry.name}));
    }
  }
  return std::move(*entries);
}

}  // namespace metalair
