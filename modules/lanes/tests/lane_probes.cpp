#include "lane_probes.h"

#include "lanes/lanes.h"

namespace tarvo::lanes::testing::TARVO_LANES_NS {
namespace {

void div255Rows(const uint16_t* in, uint16_t* out, size_t count) {
    for (size_t i = 0; i < count; i += kLanesOf<U16>) store(out + i, div255(load<U16>(in + i)));
}

void saturate8Rows(const uint16_t* in, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; i += 8) store(out + i, saturate8(load<U16x8>(in + i)));
}

void mulShiftRows(const uint32_t* in, uint32_t* out, size_t count, uint32_t factor, uint32_t add) {
    for (size_t i = 0; i < count; i += kLanesOf<U32>) store(out + i, mulShift32(load<U32>(in + i), factor, add));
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

}  // namespace

extern const LaneProbes kLaneProbes = {div255Rows,      saturate8Rows, mulShiftRows, spreadAlphaRows,
                                       spreadBytesRows, unitToBytesRows, allZeroRuns, kBytes};

}  // namespace tarvo::lanes::testing::TARVO_LANES_NS
