/*
 * Turns the operands of a decoded record into typed values. Readers that can fail return a status,
 * where std::nullopt means success, and write the caller's output only after their checks have
 * passed.
 */
#include <limits>

#include "decode_state.h"
#include "utf8.h"

namespace metalair {

AirStatus operand_u64(const BitElement& record, std::size_t i, std::uint64_t& out) {
  if (i >= record.ops.size()) return air_error("AIR record is truncated");
  out = record.ops[i];
  return std::nullopt;
}

AirStatus operand_u32(const BitElement& record, std::size_t i, std::uint32_t& out) {
  if (i >= record.ops.size()) return air_error("AIR record is truncated");
  if (record.ops[i] > std::numeric_limits<std::uint32_t>::max()) return air_error("AIR record index overflows");
  out = std::uint32_t(record.ops[i]);
  return std::nullopt;
}

std::vector<std::uint32_t> operands_u32_list(const BitElement& record, std::size_t from) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = from; i < record.ops.size(); ++i) out.push_back(std::uint32_t(record.ops[i]));
  return out;
}

AirStatus operands_text(const BitElement& record, std::string& out) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(record.ops.size());
  for (const std::uint64_t op : record.ops) {
    if (op >= 256) return air_error("AIR string is malformed");
    bytes.push_back(std::uint8_t(op));
  }
  if (!is_valid_utf8(bytes)) return air_error("AIR string is not UTF-8");
  out.assign(bytes.begin(), bytes.end());
  return std::nullopt;
}

// Bit 0 carries the sign and the other bits the magnitude: 6 gives 3 and 7 gives -3. The input 1
// would be minus zero, so it stands for the smallest 64-bit integer, whose magnitude does not fit
// in 63 bits.
std::int64_t sign_decode(std::uint64_t v) {
  if (v == 1) return std::numeric_limits<std::int64_t>::min();
  if ((v & 1) == 0) return std::int64_t(v >> 1);
  return -std::int64_t(v >> 1);
}

}  // namespace metalair
