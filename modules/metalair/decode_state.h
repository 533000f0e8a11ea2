// Working tables of one decode, shared by the module walk, the entry metadata and the body.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "air_error.h"
#include "air_model.h"
#include "bitstream_reader.h"

namespace metalair {

namespace air_metadata {
struct String {
  std::string text;
};
struct Value {
  ValueId id;
};
struct Node {
  std::vector<std::optional<std::uint32_t>> ops;
};  // empty slot for a null operand
struct Other {};
}  // namespace air_metadata

using AirMetadata = std::variant<air_metadata::String, air_metadata::Value, air_metadata::Node, air_metadata::Other>;

struct DecodeState {
  std::span<const std::uint8_t> string_table;
  std::vector<AirType> types;
  std::vector<AirValue> module_values;
  std::vector<AirFunctionDecl> functions;
  std::vector<const BitElement*> function_blocks;
  std::vector<AirMetadata> metadata;
  std::unordered_map<std::string, std::vector<std::uint32_t>> named_metadata;
};

// Record operand readers; each failure carries the decoder's message.
AirStatus operand_u32(const BitElement& record, std::size_t i, std::uint32_t& out);
AirStatus operand_u64(const BitElement& record, std::size_t i, std::uint64_t& out);
std::vector<std::uint32_t> operands_u32_list(const BitElement& record, std::size_t from);
AirStatus operands_text(const BitElement& record, std::string& out);

// LLVM's signed VBR rule: even v is v / 2, odd v is -(v / 2), and 1 is the smallest i64.
std::int64_t sign_decode(std::uint64_t v);

// The table blocks of the module (and the constants blocks of function bodies).
AirStatus decode_type_block(const BitElement& block, std::vector<AirType>& types);
AirStatus decode_constants_block(const BitElement& block, const std::vector<AirType>& types,
                                 std::vector<AirValue>& values);
AirStatus decode_metadata_block(const BitElement& block, DecodeState& state);

}  // namespace metalair
