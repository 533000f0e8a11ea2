/*
 * Runs the lane operations over plain arrays, so that a test can call them through function
 * pointers and compare the results with scalar arithmetic. The file's namespace is the target's,
 * and each target's loops are reached through that target's kLaneProbes table. The loops take
 * whole steps and have no scalar tail, so the caller pads its counts to a multiple of the step; a
 * shorter remainder would be read and written past the end.
 */
#include "lane_probes.h"

#include "lanes/lanes.h"
#include "lanes/window_lookup.h"

#include <string.h>

namespace tarvo::lanes::testing::TARVO_LANES_NS {
namespace {

void div255Rows(const uint16_t* in, uint16_t* out, size_t count) {
  for (size_t i = 0; i < count; i += kLanesOf<U16>) store(out + i, div255(load<U16>(in + i)));
}

void saturate8Rows(const uint16_t* in, uint8_t* out, size_t count) {
  // Steps by eight lanes whatever the register width, since U16x8 has a fixed size.
  for (size_t i = 0; i < count; i += 8) store(out + i, saturate8(load<U16x8>(in + i)));
}

void mulShiftRows(const uint32_t* in, uint32_t* out, size_t count, uint32_t factor, uint32_t add) {
  for (size_t i = 0; i < count; i += kLanesOf<U32>) store(out + i, mulShift32(load<U32>(in + i), factor, add));
}

void mulQ15Rows(const int16_t* a, const int16_t* b, int16_t* out, size_t count) {
  for (size_t i = 0; i < count; i += kLanesOf<I16>) store(out + i, mulQ15(load<I16>(a + i), load<I16>(b + i)));
}

void spreadAlphaRows(const uint16_t* in, uint16_t* out, size_t pixels) {
  for (size_t p = 0; p < pixels; p += kWidePixels) store(out + 4 * p, spreadAlpha(load<U16>(in + 4 * p)));
}

void spreadBytesRows(const uint8_t* in, uint16_t* out, size_t pixels) {
  for (size_t p = 0; p < pixels; p += kWidePixels) store(out + 4 * p, spreadBytes<U16>(in + p));
}

void unitToBytesRows(const float* in, int32_t* out, size_t count) {
  for (size_t i = 0; i < count; i += kLanesOf<F32>) store(out + i, unitToBytes32(load<F32>(in + i)));
}

void allZeroRuns(const uint8_t* in, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; i += kBytes) out[i / kBytes] = allZero(load<U8>(in + i));
}

void allOnesRuns(const uint8_t* in, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; i += kBytes) {
    // Three verdicts a run: the whole register, its first four bytes, its first eight. A bit
    // cleared in byte 5 gives 0, 1, 0.
    out[3 * (i / kBytes)] = allOnes(load<U8>(in + i));
    out[3 * (i / kBytes) + 1] = allOnes(load<U8x4>(in + i));
    out[3 * (i / kBytes) + 2] = allOnes(load<U8x8>(in + i));
  }
}

void sqrtFloatRows(const float* in, float* out, size_t count) {
  for (size_t i = 0; i < count; i += kLanesOf<F32>) store(out + i, sqrt(load<F32>(in + i)));
}

void sqrtDoubleRows(const double* in, double* out, size_t count) {
  using D = Rebind<double, F32>;              // twice a register wide
  using DH = Vec<double, kLanesOf<F32> / 2>;  // one register
  for (size_t i = 0; i < count; i += kLanesOf<D>) {
    store(out + i, sqrt(load<D>(in + i)));
    double half[kLanesOf<D>];
    // The same roots again, one register at a time: with eight float lanes, D holds eight doubles
    // and the halves start at i and i + 4.
    for (int h = 0; h < 2; ++h) store(half + h * kLanesOf<DH>, sqrt(load<DH>(in + i + size_t(h * kLanesOf<DH>))));
    // Compared as bits, because == would call two equal NaNs different and miss the sign of a
    // zero. No square root is -1, so that mark fails the caller's check even where it expects NaN.
    for (int l = 0; l < kLanesOf<D>; ++l)
      if (memcmp(&half[l], &out[i + size_t(l)], sizeof(double)) != 0) out[i + size_t(l)] = -1;  // the widths disagree
  }
}

void storeChannels4Rows(const float* planes, float* out, size_t count) {
  // The planes lie end to end, count floats each: channel c of pixel p comes from planes[c * count
  // + p] and goes to out[4 * p + c].
  for (size_t i = 0; i < count; i += kLanesOf<F32>)
    storeChannels4(out + 4 * i, load<F32>(planes + i), load<F32>(planes + count + i), load<F32>(planes + 2 * count + i),
                   load<F32>(planes + 3 * count + i));
}

void windowLookupRows(const float* table, const int32_t* at, float* out, size_t count) {
  constexpr int n = kLanesOf<F32>;
  for (size_t i = 0; i < count; i += n) {
    const I32 indices = load<I32>(at + i);
    // Each form fills its own block of count floats, and the test knows a form by its block
    // number, so this order must match its kNeeds. Every form runs on every index shape, even one
    // whose order it does not accept: kRising on 7, 6, 5, … gets offsets 0, -1, -2, … and may
    // return other entries, so the test skips those pairs.
    store(out + i, WindowLookup<1, WindowStart::kLeast>(indices)(table));
    store(out + count + i, WindowLookup<1, WindowStart::kEnds>(indices)(table));
    store(out + 2 * count + i, WindowLookup<1, WindowStart::kRunOrLeast>(indices)(table));
    store(out + 3 * count + i, WindowLookup<2, WindowStart::kLeast>(indices)(table));
    store(out + 4 * count + i, WindowLookup<2, WindowStart::kEnds>(indices)(table));
    store(out + 5 * count + i, WindowLookup<1, WindowStart::kRising>(indices)(table));
    store(out + 6 * count + i, WindowLookup<2, WindowStart::kRising>(indices)(table));
  }
}

void permuteWordRows(const uint32_t* words, const int32_t* at, uint32_t* out, size_t count) {
  constexpr int n = kLanesOf<U32>;
  for (size_t i = 0; i < count; i += n) {
    const I32 indices = load<I32>(at + i);
    // high reaches n words past the current step, so words must hold count + n entries.
    const U32 low = load<U32>(words + i), high = load<U32>(words + i + n);
    // The mask brings an index into one window, n being a power of two: with n = 8, index 13 reads
    // low[5] here, while the two-window form below reads high[5].
    store(out + 2 * i, permuteWindow(low, I32(indices & (n - 1))));
    store(out + 2 * i + n, permuteWindows(low, high, indices));
  }
}

void alternateLaneRows(const float* in, float* out, size_t count) {
  constexpr int n = kLanesOf<F32>;
  for (size_t i = 0; i < count; i += 2 * n) {
    const F32 low = load<F32>(in + i), high = load<F32>(in + i + n);
    // Even lanes of the pair first, then odd: with n = 4, inputs 0 to 7 become 0 2 4 6 and 1 3 5
    // 7.
    store(out + i, alternateLanes<0>(low, high));
    store(out + i + n, alternateLanes<1>(low, high));
  }
}

void interleaveRows(const float* in, float* out, size_t count) {
  constexpr int n = kLanesOf<F32>;
  for (size_t i = 0; i < count; i += 2 * n) {
    F32 low, high;
    interleave(load<F32>(in + i), load<F32>(in + i + n), low, high);
    store(out + i, low);
    store(out + i + n, high);
  }
}

}  // namespace

// Filled by position, so the entries must follow the order of LaneProbes' fields. Some neighbours,
// such as alternateLaneRows and interleaveRows, share a signature, and swapping them would still
// compile. kBytes tells the test the register size from which it works out its runs and lane
// counts.
extern const LaneProbes kLaneProbes = {
    div255Rows,         saturate8Rows, mulShiftRows,     spreadAlphaRows, spreadBytesRows,
    unitToBytesRows,    allZeroRuns,   allOnesRuns,      sqrtFloatRows,   sqrtDoubleRows,
    storeChannels4Rows, mulQ15Rows,    windowLookupRows, permuteWordRows, alternateLaneRows,
    interleaveRows,     kBytes};

}  // namespace tarvo::lanes::testing::TARVO_LANES_NS
