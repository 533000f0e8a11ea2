// The box passes' loops in lane types, compiled per target: the sums of a step stay in
// registers for a whole run, a register's worth of lanes at a time. Every lane does the scalar
// pass's integer arithmetic, so every width gives the same bytes.
#include "blur_box_kernels.h"

#include "lanes/lanes.h"

namespace tarvo::raster::TARVO_LANES_NS {
namespace {

using namespace lanes;

// Advances three chained running sums by n steps, each lane on its own. A sum before its
// subtraction spans one entry more than its ring: with n0 = 2 and inputs 1, 2, 3 from a cleared
// state, a is 1, 3, 6 and s0 is left at 1, 3, 5. The state returns to st, so a line may be split
// over several calls.
template <int Lanes, int Rows, bool In, bool Out>
void boxSegment(BoxSums& st, int n, const uint8_t* in, ptrdiff_t inStep, uint8_t* out, ptrdiff_t outStep,
                ptrdiff_t inRow, ptrdiff_t outRow) {
  // Registers as wide as the target's, or as the lanes when they are fewer.
  constexpr int W = Lanes < kLanesOf<U32> ? Lanes : kLanesOf<U32>;
  constexpr int G = Lanes / W;
  constexpr int Width = Lanes / Rows;  // bytes a line gives each step
  using R = Vec<uint32_t, W>;
  using Bytes = Vec<uint8_t, W>;
  // The gather below fills a single register from all lines, so several lines need G to be 1.
  static_assert(Lanes % W == 0 && (Rows == 1 || G == 1));
  R s0[G], s1[G], s2[G];
  for (int g = 0; g < G; ++g) {
    s0[g] = load<R>(st.sums + W * g);
    s1[g] = load<R>(st.sums + Lanes + W * g);
    s2[g] = load<R>(st.sums + 2 * Lanes + W * g);
  }
  uint32_t* const ring = st.ring;
  // The rings lie end to end, Lanes words an entry: with n0 = 3 and 4 lanes, the second starts at
  // word 12.
  uint32_t* const r1 = ring + size_t(st.n0) * Lanes;
  uint32_t* const r2 = ring + size_t(st.n0 + st.n1) * Lanes;
  int c0 = st.c0, c1 = st.c1, c2 = st.c2;
  const uint32_t factor = st.factor, add = st.add;
  for (int i = 0; i < n; ++i) {
    uint32_t* p2 = r2 + size_t(c2) * Lanes;
    uint32_t* p1 = r1 + size_t(c1) * Lanes;
    uint32_t* p0 = ring + size_t(c0) * Lanes;
    for (int g = 0; g < G; ++g) {
      // Without input the lead stays zero, and the sums drain what the rings still hold.
      R lead = {};
      if constexpr (In && Rows == 1) {
        lead = widen32(load<Bytes>(in + W * g));
      } else if constexpr (In) {
        uint8_t bytes[W];
        for (int r = 0; r < Rows; ++r) std::memcpy(bytes + r * Width, in + r * inRow, Width);
        lead = widen32(load<Bytes>(bytes));
      }
      const R a = s0[g] + lead, b = s1[g] + a, c = s2[g] + b;
      if constexpr (Out) {
        const Bytes q = narrow8(mulShift32(c, factor, add));
        if constexpr (Rows == 1) {
          store(out + W * g, q);
        } else {
          for (int r = 0; r < Rows; ++r)
            std::memcpy(out + r * outRow, reinterpret_cast<const uint8_t*>(&q) + r * Width, Width);
        }
      }
      // The oldest entry is loaded before the new one takes its slot.
      s2[g] = c - load<R>(p2 + W * g);
      store(p2 + W * g, b);
      s1[g] = b - load<R>(p1 + W * g);
      store(p1 + W * g, a);
      s0[g] = a - load<R>(p0 + W * g);
      store(p0 + W * g, lead);
    }
    if (In) in += inStep;
    if (Out) out += outStep;
    // Equality is the only wrap test, so each ring needs at least one entry.
    if (++c0 == st.n0) c0 = 0;
    if (++c1 == st.n1) c1 = 0;
    if (++c2 == st.n2) c2 = 0;
  }
  for (int g = 0; g < G; ++g) {
    store(st.sums + W * g, s0[g]);
    store(st.sums + Lanes + W * g, s1[g]);
    store(st.sums + 2 * Lanes + W * g, s2[g]);
  }
  st.c0 = c0, st.c1 = c1, st.c2 = c2;
}

template <int Lanes, int Rows>
void boxSegmentOf(BoxSums& st, int n, const uint8_t* in, ptrdiff_t inStep, uint8_t* out, ptrdiff_t outStep,
                  ptrdiff_t inRow, ptrdiff_t outRow) {
  // A null in feeds zeros; a null out moves the sums without writing. Deciding here keeps both
  // tests out of the step loop.
  if (in && out) boxSegment<Lanes, Rows, true, true>(st, n, in, inStep, out, outStep, inRow, outRow);
  else if (in) boxSegment<Lanes, Rows, true, false>(st, n, in, inStep, out, outStep, inRow, outRow);
  else if (out) boxSegment<Lanes, Rows, false, true>(st, n, in, inStep, out, outStep, inRow, outRow);
  else boxSegment<Lanes, Rows, false, false>(st, n, in, inStep, out, outStep, inRow, outRow);
}

constexpr int kWide = kLanesOf<U32>;

void segment(BoxSums& st, int lanes, int rows, int n, const uint8_t* in, ptrdiff_t inStep, uint8_t* out,
             ptrdiff_t outStep, ptrdiff_t inRow, ptrdiff_t outRow) {
  // One byte from each line. lanes is not read here, so st must be laid out for kWide lanes.
  if (rows == kWide) return boxSegmentOf<kWide, kWide>(st, n, in, inStep, out, outStep, inRow, outRow);
  if constexpr (kWide / 4 > 1) {
    // Four bytes from each line: at kWide 8, two lines fill the register.
    if (rows == kWide / 4) return boxSegmentOf<kWide, kWide / 4>(st, n, in, inStep, out, outStep, inRow, outRow);
  }
  if (lanes == 16) return boxSegmentOf<16, 1>(st, n, in, inStep, out, outStep, inRow, outRow);
  // Any lanes value but 16 runs as 4.
  boxSegmentOf<4, 1>(st, n, in, inStep, out, outStep, inRow, outRow);
}

// Adds one weighted tap over n floats; __restrict requires that acc and src do not overlap.
void addTap(float* __restrict acc, const float* __restrict src, float k, size_t n) {
  for (size_t e = 0; e < n; ++e) acc[e] += src[e] * k;
}

}  // namespace

extern const BlurBoxKernels kBlurBoxKernels = {kWide, segment, addTap};

}  // namespace tarvo::raster::TARVO_LANES_NS
