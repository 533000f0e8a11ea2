// Writes Metal library containers around AIR bitcode: the header, the function list with its
// tagged entries, and the bitcode section. Used to make test fixtures, since no Metal
// toolchain exists on this platform.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace metallib {

using Bytes = std::vector<std::uint8_t>;

inline void put_le(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

inline void patch_le(Bytes& out, std::size_t offset, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[offset + i] = std::uint8_t(value >> (8 * i));
}

// One tag: four letters, a u16 data size, the data.
inline Bytes tag(std::string_view name, const Bytes& data) {
  Bytes out(name.begin(), name.end());
  put_le(out, data.size(), 2);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline Bytes end_tag() { return Bytes{'E', 'N', 'D', 'T'}; }

inline Bytes name_tag(std::string_view name) {
  Bytes data(name.begin(), name.end());
  data.push_back(0);
  return tag("NAME", data);
}

inline Bytes type_tag(std::uint8_t type) { return tag("TYPE", Bytes{type}); }

inline Bytes offset_tag(std::uint64_t bitcode_offset) {
  Bytes data;
  put_le(data, 0, 8);  // public and private metadata offsets, not used by readers of the bitcode
  put_le(data, 0, 8);
  put_le(data, bitcode_offset, 8);
  return tag("OFFT", data);
}

inline Bytes size_tag(std::uint64_t bitcode_size) {
  Bytes data;
  put_le(data, bitcode_size, 8);
  return tag("MDSZ", data);
}

// An entry: its u32 size (these four bytes included) and its tags back to back.
inline Bytes entry(const std::vector<Bytes>& tags) {
  Bytes body;
  for (const auto& t : tags) body.insert(body.end(), t.begin(), t.end());
  Bytes out;
  put_le(out, body.size() + 4, 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline constexpr std::size_t kHeaderSize = 88;
inline constexpr std::size_t kFileSizeField = 16;
inline constexpr std::size_t kListOffsetField = 24;
inline constexpr std::size_t kListSizeField = 32;
inline constexpr std::size_t kBitcodeOffsetField = 72;
inline constexpr std::size_t kBitcodeSizeField = 80;

// Header, function list (count and entries) and bitcode section, in that order.
inline Bytes assemble(std::uint32_t count, const std::vector<Bytes>& entries, const Bytes& bitcode) {
  Bytes list;
  put_le(list, count, 4);
  for (const auto& e : entries) list.insert(list.end(), e.begin(), e.end());
  Bytes out{'M', 'T', 'L', 'B'};
  out.resize(kHeaderSize, 0);
  const std::size_t list_offset = kHeaderSize;
  const std::size_t bitcode_offset = list_offset + list.size();
  out.insert(out.end(), list.begin(), list.end());
  out.insert(out.end(), bitcode.begin(), bitcode.end());
  patch_le(out, kFileSizeField, out.size(), 8);
  patch_le(out, kListOffsetField, list_offset, 8);
  patch_le(out, kListSizeField, list.size() - 4, 8);
  patch_le(out, kBitcodeOffsetField, bitcode_offset, 8);
  patch_le(out, kBitcodeSizeField, bitcode.size(), 8);
  return out;
}

struct Function {
  std::string name;
  std::uint8_t type;
  Bytes bitcode;
};

// A well-formed library: each function's bitcode lies in the section in list order; entries
// also carry a hash tag, which readers skip.
inline Bytes library(const std::vector<Function>& functions) {
  std::vector<Bytes> entries;
  Bytes bitcode;
  for (const auto& f : functions) {
    entries.push_back(entry({name_tag(f.name), type_tag(f.type), tag("HASH", Bytes(32, 0xAB)),
                             offset_tag(bitcode.size()), size_tag(f.bitcode.size()), end_tag()}));
    bitcode.insert(bitcode.end(), f.bitcode.begin(), f.bitcode.end());
  }
  return assemble(std::uint32_t(functions.size()), entries, bitcode);
}

}  // namespace metallib
