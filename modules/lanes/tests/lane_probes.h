// Each lane operation run over whole arrays, once per target, so the test can hold every
// target's results against the scalar arithmetic they stand for.
#pragma once

#include "lanes/targets.h"

#include <cstddef>
#include <cstdint>

namespace tarvo::lanes::testing {

struct LaneProbes {
  // out[i] = div255(in[i]) in 16-bit lanes; count a multiple of 64.
  void (*div255)(const uint16_t* in, uint16_t* out, size_t count);
  // out[i] = min(in[i], 255) as bytes; count a multiple of 64.
  void (*saturate8)(const uint16_t* in, uint8_t* out, size_t count);
  // (in[i]·factor + add) >> 32; count a multiple of 16.
  void (*mulShift32)(const uint32_t* in, uint32_t* out, size_t count, uint32_t factor, uint32_t add);
  // Each pixel's alpha spread over its four 16-bit channels; pixels a multiple of 16.
  void (*spreadAlpha)(const uint16_t* in, uint16_t* out, size_t pixels);
  // Each pixel's byte spread over its four 16-bit channels; pixels a multiple of 16.
  void (*spreadBytes)(const uint8_t* in, uint16_t* out, size_t pixels);
  // unitToBytes32 of each float; count a multiple of 16.
  void (*unitToBytes)(const float* in, int32_t* out, size_t count);
  // Whether each run of `run` bytes (a register's worth) is all zero; count a multiple of run.
  void (*allZero)(const uint8_t* in, uint8_t* out, size_t count);
  // Whether each run of `run` bytes, and of its first 4 and 8 bytes, is all ones: three
  // answers per run.
  void (*allOnes)(const uint8_t* in, uint8_t* out, size_t count);
  // sqrt of each float and of each double (the doubles a register's worth wide and twice
  // that); count a multiple of 16.
  void (*sqrtFloats)(const float* in, float* out, size_t count);
  void (*sqrtDoubles)(const double* in, double* out, size_t count);
  // Four planes of count floats (r, then g, b, a) stored as count pixels of four floats;
  // count a multiple of 16.
  void (*storeChannels4)(const float* planes, float* out, size_t count);
  // mulQ15(a[i], b[i]) in 16-bit lanes; count a multiple of 64.
  void (*mulQ15)(const int16_t* a, const int16_t* b, int16_t* out, size_t count);
  // table[at[i]] through each WindowLookup form, one register of indices at a time: out
  // holds count results for each of the forms in turn (one window from the least, from the
  // ends, or a run or the least; two windows from the least and from the ends). table must be
  // readable two registers past every index; count a multiple of 16.
  void (*windowLookup)(const float* table, const int32_t* at, float* out, size_t count);
  // The texel words low[at[i]] for at[i] below a register's lanes, and of low then high for
  // at[i] below twice that (permuteWindows); the words come a register at a time from
  // words, count a multiple of 16, two results per index.
  void (*permuteWords)(const uint32_t* words, const int32_t* at, uint32_t* out, size_t count);
  // Each two registers of in as their even lanes then their odd ones (alternateLanes), and
  // each two registers' lanes interleaved, the first's then the second's (interleave); count
  // a multiple of 16.
  void (*alternateLanes)(const float* in, float* out, size_t count);
  void (*interleave)(const float* in, float* out, size_t count);
  // The register width of the target, in bytes.
  int bytes;
};

TARVO_LANES_DECLARE(extern const LaneProbes kLaneProbes)

}  // namespace tarvo::lanes::testing
