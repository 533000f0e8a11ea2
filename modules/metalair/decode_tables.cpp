// The type, constants and metadata blocks: each fills one table of the decode.
#include <optional>

#include "decode_state.h"
#include "utf8.h"

namespace metalair {
namespace {

// Bounds the memory reserved for a string count that comes from the record itself.
constexpr std::size_t kReservedMetadataStrings = 65536;

// A type's index is its position in the table, so each record other than the name record 19 must
// append exactly one type, unknown codes included. A name stays pending until an opaque type takes
// it or a later name replaces it.
AirStatus decode_type_record(const BitElement& r, std::optional<std::string>& pending_name,
                             std::vector<AirType>& types) {
  using namespace air_type;
  switch (r.id) {
    case 2: types.emplace_back(Void{}); return std::nullopt;
    case 3: types.emplace_back(Float{32}); return std::nullopt;
    case 4: types.emplace_back(Float{64}); return std::nullopt;
    case 10: types.emplace_back(Float{16}); return std::nullopt;
    case 7: {
      std::uint64_t bits;
      if (auto e = operand_u64(r, 0, bits)) return e;
      types.emplace_back(Int{bits});
      return std::nullopt;
    }
    case 8: {
      Ptr ptr{0, 0};
      if (auto e = operand_u32(r, 0, ptr.pointee)) return e;
      // The address space may be missing from the record and then stays 0.
      if (r.ops.size() > 1) ptr.space = r.ops[1];
      types.emplace_back(ptr);
      return std::nullopt;
    }
    case 12: {
      Vector vec{0, 0};
      // The record gives the width first and the element type second.
      if (auto e = operand_u32(r, 0, vec.width)) return e;
      if (auto e = operand_u32(r, 1, vec.element)) return e;
      types.emplace_back(vec);
      return std::nullopt;
    }
    case 21: {
      // Operand 0, the variadic flag, is not kept; the return type is operand 1 and parameters
      // start at 2.
      if (r.ops.size() < 2) return air_error("AIR record is truncated");
      Func func{0, {}};
      if (auto e = operand_u32(r, 1, func.ret)) return e;
      func.params = operands_u32_list(r, 2);
      types.emplace_back(std::move(func));
      return std::nullopt;
    }
    case 18:
    case 20:
      if (r.ops.empty()) return air_error("AIR record is truncated");
      // Operands 0, 3, 5 give an unpacked struct with elements of types 3 and 5.
      types.emplace_back(Struct{r.ops[0] != 0, operands_u32_list(r, 1)});
      return std::nullopt;
    case 19: {
      std::string name;
      if (auto e = operands_text(r, name)) return e;
      pending_name = std::move(name);
      return std::nullopt;
    }
    case 6:
      if (!pending_name) return air_error("AIR opaque type has no name");
      types.emplace_back(Opaque{std::move(*pending_name)});
      pending_name.reset();
      return std::nullopt;
    default: types.emplace_back(Other{}); return std::nullopt;
  }
}

// Appends one value for each record that decodes, because constants are referred to by position.
// Combinations that are not modelled become a plain Constant to hold the slot.
AirStatus decode_constant_record(const BitElement& r, std::uint32_t ty, const std::vector<AirType>& types,
                                 std::vector<AirValue>& values) {
  using namespace air_value;
  // A type index outside the table is not an error here; it just counts as neither integer nor
  // float.
  const AirType* type = ty < types.size() ? &types[ty] : nullptr;
  const bool is_int = type && std::holds_alternative<air_type::Int>(*type);
  const bool is_float = type && std::holds_alternative<air_type::Float>(*type);
  switch (r.id) {
    // A null of integer type becomes the number 0, so later code can treat it like other integer
    // constants; other types get Zero.
    case 2:
      if (is_int) values.emplace_back(Int{ty, 0});
      else values.emplace_back(Zero{ty});
      return std::nullopt;
    case 3:
    case 26: values.emplace_back(Undefined{ty}); return std::nullopt;
    case 4: {
      std::uint64_t v;
      if (auto e = operand_u64(r, 0, v)) return e;
      // Integers are stored with the sign in the lowest bit: 6 stands for 3 and 7 for -3.
      if (is_int) values.emplace_back(Int{ty, sign_decode(v)});
      else values.emplace_back(Constant{});
      return std::nullopt;
    }
    case 6: {
      std::uint64_t v;
      if (auto e = operand_u64(r, 0, v)) return e;
      // Unlike integers, float bits are kept exactly as they stand in the record.
      if (is_float) values.emplace_back(Float{ty, v});
      else values.emplace_back(Constant{});
      return std::nullopt;
    }
    // These operands are ids of other values, whereas the data record below carries the elements
    // themselves.
    case 7: values.emplace_back(Aggregate{ty, operands_u32_list(r, 0)}); return std::nullopt;
    case 22: values.emplace_back(Data{ty, r.ops}); return std::nullopt;
    default: values.emplace_back(Constant{}); return std::nullopt;
  }
}

// Reads one VBR6 number from the length bytes, least significant bit first.
bool read_length_vbr6(std::span<const std::uint8_t> bytes, std::uint64_t& bit, std::uint64_t& out) {
  std::uint64_t value = 0;
  // Each chunk carries five value bits and a continuation flag, 0x20. The length 40 is stored as
  // 0x28 and 0x01: 8 plus 1 shifted left by 5. Thirteen chunks are enough for 64 bits and keep the
  // largest shift at 60. The position in bit carries over to the next call.
  for (int chunk_index = 0; chunk_index < 13; ++chunk_index) {
    if (bit + 6 > bytes.size() * 8) return false;
    std::uint64_t chunk = 0;
    for (int k = 0; k < 6; ++k, ++bit) chunk |= std::uint64_t((bytes[bit >> 3] >> (bit & 7)) & 1) << k;
    value |= (chunk & 0x1F) << (5 * chunk_index);
    if (!(chunk & 0x20)) {
      out = value;
      return true;
    }
  }
  return false;
}

AirStatus decode_metadata_strings(const BitElement& r, std::vector<AirMetadata>& metadata) {
  std::uint32_t count, offset;
  if (auto e = operand_u32(r, 0, count)) return e;
  if (auto e = operand_u32(r, 1, offset)) return e;
  if (!r.has_blob) return air_error("AIR metadata strings are missing");
  if (offset > r.blob.size()) return air_error("AIR metadata strings are truncated");
  const auto lengths = r.blob.first(offset);
  const auto chars = r.blob.subspan(offset);
  // Strings are gathered here first, so a malformed record adds nothing to the metadata table.
  std::vector<AirMetadata> strings;
  strings.reserve(std::min<std::size_t>(count, kReservedMetadataStrings));
  std::uint64_t bit = 0, start = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t length;
    if (!read_length_vbr6(lengths, bit, length)) return air_error("AIR metadata strings are malformed");
    // start does not exceed chars.size(), so the subtraction cannot underflow, while start +
    // length could wrap for a huge length.
    if (length > chars.size() - start) return air_error("AIR metadata strings are truncated");
    strings.emplace_back(air_metadata::String{utf8_lossy(chars.subspan(start, length))});
    start += length;
  }
  for (auto& s : strings) metadata.push_back(std::move(s));
  return std::nullopt;
}

}  // namespace

AirStatus decode_type_block(const BitElement& block, std::vector<AirType>& types) {
  std::vector<AirType> table;
  std::optional<std::string> pending_name;
  for (const BitElement& r : block.elements) {
    // Record 1 merely announces the number of types and takes no index.
    if (r.is_block || r.id == 1) continue;
    if (auto e = decode_type_record(r, pending_name, table)) return e;
  }
  // The finished table replaces the old one, so a failed decode leaves types as it was.
  types = std::move(table);
  return std::nullopt;
}

// New constants are appended after the values already present: with five of them, the first
// constant gets id 5.
AirStatus decode_constants_block(const BitElement& block, const std::vector<AirType>& types,
                                 std::vector<AirValue>& values) {
  std::optional<std::uint32_t> current;
  for (const BitElement& r : block.elements) {
    if (r.is_block) continue;
    // Sets the type for all constants up to the next such record; each block starts without one.
    if (r.id == 1) {
      std::uint32_t ty;
      if (auto e = operand_u32(r, 0, ty)) return e;
      current = ty;
      continue;
    }
    if (!current) return air_error("AIR constant has no type");
    if (auto e = decode_constant_record(r, *current, types, values)) return e;
  }
  return std::nullopt;
}

AirStatus decode_metadata_block(const BitElement& block, DecodeState& state) {
  std::optional<std::string> pending_name;
  for (const BitElement& r : block.elements) {
    if (r.is_block) continue;
    switch (r.id) {
      case 35:
        if (auto e = decode_metadata_strings(r, state.metadata)) return e;
        break;
      case 2: {
        std::uint32_t id;
        if (auto e = operand_u32(r, 1, id)) return e;
        state.metadata.emplace_back(air_metadata::Value{id});
        break;
      }
      case 3:
      case 5: {
        air_metadata::Node node;
        node.ops.reserve(r.ops.size());
        // Node operands are stored plus one so that 0 can mean null: 0, 3, 1 becomes null, 2, 0.
        for (const std::uint64_t v : r.ops) {
          if (v == 0) node.ops.emplace_back(std::nullopt);
          else node.ops.emplace_back(std::uint32_t(v - 1));
        }
        state.metadata.emplace_back(std::move(node));
        break;
      }
      case 4: {
        std::string name;
        if (auto e = operands_text(r, name)) return e;
        pending_name = std::move(name);
        break;
      }
      case 10:
        if (!pending_name) return air_error("AIR named metadata has no name");
        // Unlike node operands, these ids are stored without the offset of one. A repeated name
        // replaces the earlier list.
        state.named_metadata[std::move(*pending_name)] = operands_u32_list(r, 0);
        pending_name.reset();
        break;
      // These records take no metadata id; giving them an entry would shift every later one.
      case 6:
      case 11:
      case 36:
      case 38:
      case 39: break;
      // An unhandled kind still occupies an id, so it needs a placeholder.
      default: state.metadata.emplace_back(air_metadata::Other{}); break;
    }
  }
  return std::nullopt;
}

}  // namespace metalair
