// The fuzzers' bound on what a translation may write: a fixed allowance for the shared helper
// functions plus a fixed multiple of the input. Output beyond it means something is printed
// over and over, and the run stops on that input.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace metalair::fuzz {

inline constexpr std::size_t kOutputBaseBytes = 64 * 1024;
inline constexpr std::size_t kOutputBytesPerInputByte = 32;

inline void check_output_bound(std::size_t output_bytes, std::size_t input_bytes) {
  if (output_bytes > kOutputBaseBytes + kOutputBytesPerInputByte * input_bytes) std::abort();
}

}  // namespace metalair::fuzz
