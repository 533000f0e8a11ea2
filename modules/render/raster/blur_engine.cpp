#include "blur_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "blur_box_kernels.h"

namespace tarvo::raster {

namespace {

using gfx::IRect;

// Three box filters run as one: a leading edge enters the first running sum, each sum
// feeds the next, and ring buffers hold what leaves each box a window later. Everything
// stays in exact integers until the one division at the end. lanes independent lines
// (channels of a pixel, or the channels of a strip of columns) advance together; Lanes > 0
// fixes their count at compile time (a pixel's channels), 0 takes it at run time. With
// kernels (blur_box_kernels.cpp) runs of four or sixteen lanes, or rows of a horizontal pass
// packed into one register, go through the target's vector loop; the scalar loop here gives
// the same bytes.
template <int Lanes>
class BoxPass {
 public:
  BoxPass(int window, int lanes, bool alphaOnly, const BlurBoxKernels* kernels)
      : lanes_(Lanes > 0 ? Lanes : lanes),
        n0_(window - 1),
        n1_(window - 1),
        n2_((window & 1) ? window - 1 : window),
        kernels_(kernels) {
    const bool odd = window & 1;
    border_ = odd ? 3 * ((window - 1) / 2) : 3 * (window / 2) - 1;
    const uint64_t w2 = uint64_t(window) * window, w3 = w2 * window;
    const uint64_t divisor = odd ? w3 : w3 + w2;
    // A box pass has a window of at least 4 (sigma ≥ 2), so the factor fits 32 bits.
    factor_ = uint32_t(std::llround(4294967296.0 / double(divisor)));
    // Colour planes carry half the divisor in the last sum; masks round at the divide.
    start2_ = alphaOnly ? 0u : uint32_t((divisor + 1) >> 1);
    roundAdd_ = alphaOnly ? (uint32_t(1) << 31) : 0;
    sums_.resize(size_t(3) * lanes_);
    ring_.resize(size_t(n0_ + n1_ + n2_) * lanes_);
  }
  int border() const { return border_; }

  void reset() {
    std::fill(sums_.begin(), sums_.begin() + 2 * lanes_, 0u);
    std::fill(sums_.begin() + 2 * lanes_, sums_.end(), start2_);
    std::fill(ring_.begin(), ring_.end(), 0u);
    c0_ = c1_ = c2_ = 0;
  }

  // n steps with input (In) from in, inStep bytes apart, and output (Out) likewise. rows > 1
  // (with kernels only) runs that many lines at once, lanes / rows lanes each, line r read at
  // in + r·inRow and written at out + r·outRow.
  template <bool In, bool Out>
  void segment(int n, const uint8_t* in, ptrdiff_t inStep, uint8_t* out, ptrdiff_t outStep, int rows = 1,
               ptrdiff_t inRow = 0, ptrdiff_t outRow = 0) {
    if (kernels_ && (rows > 1 || lanes_ == 4 || lanes_ == 16)) {
      BoxSums s{sums_.data(), ring_.data(), n0_, n1_, n2_, c0_, c1_, c2_, factor_, roundAdd_};
      kernels_->segment(s, lanes_, rows, n, In ? in : nullptr, inStep, Out ? out : nullptr, outStep, inRow, outRow);
      c0_ = s.c0, c1_ = s.c1, c2_ = s.c2;
      return;
    }
    if (Lanes == 1) {
      alphaSegment<In, Out>(n, in, inStep, out, outStep);
      return;
    }
    for (int i = 0; i < n; ++i) {
      run<In, Out>(in, out);
      if (In) in += inStep;
      if (Out) out += outStep;
      advance(c0_, c1_, c2_);
    }
  }

 private:
  // The three rings' positions one step on.
  void advance(int& c0, int& c1, int& c2) const {
    if (++c0 == n0_) c0 = 0;
    if (++c1 == n1_) c1 = 0;
    if (++c2 == n2_) c2 = 0;
  }

  template <bool In, bool Out>
  void run(const uint8_t* __restrict in, uint8_t* __restrict out) {
    const int lanes = Lanes > 0 ? Lanes : lanes_;
    uint32_t* __restrict s0 = sums_.data();
    uint32_t* __restrict s1 = s0 + lanes;
    uint32_t* __restrict s2 = s1 + lanes;
    uint32_t* __restrict b0 = ring_.data() + size_t(c0_) * lanes;
    uint32_t* __restrict b1 = ring_.data() + size_t(n0_ + c1_) * lanes;
    uint32_t* __restrict b2 = ring_.data() + size_t(n0_ + n1_ + c2_) * lanes;
    const uint64_t factor = factor_, add = roundAdd_;
    for (int l = 0; l < lanes; ++l) {
      const uint32_t lead = In ? in[l] : 0u;
      const uint32_t a = s0[l] + lead;
      const uint32_t b = s1[l] + a;
      const uint32_t c = s2[l] + b;
      if (Out) out[l] = uint8_t((uint64_t(c) * factor + add) >> 32);
      s2[l] = c - b2[l];
      b2[l] = b;
      s1[l] = b - b1[l];
      b1[l] = a;
      s0[l] = a - b0[l];
      b0[l] = lead;
    }
  }

  // One lane (a mask) along a row, its sums in registers.
  template <bool In, bool Out>
  void alphaSegment(int n, const uint8_t* in, ptrdiff_t inStep, uint8_t* out, ptrdiff_t outStep) {
    uint32_t s0 = sums_[0], s1 = sums_[1], s2 = sums_[2];
    uint32_t* const r0 = ring_.data();
    uint32_t* const r1 = r0 + n0_;
    uint32_t* const r2 = r1 + n1_;
    int c0 = c0_, c1 = c1_, c2 = c2_;
    const uint64_t factor = factor_, add = roundAdd_;
    for (int i = 0; i < n; ++i) {
      uint32_t lead = 0;
      if (In) {
        lead = *in;
        in += inStep;
      }
      const uint32_t a = s0 + lead, b = s1 + a, c = s2 + b;
      if (Out) {
        *out = uint8_t((uint64_t(c) * factor + add) >> 32);
        out += outStep;
      }
      s2 = c - r2[c2];
      r2[c2] = b;
      s1 = b - r1[c1];
      r1[c1] = a;
      s0 = a - r0[c0];
      r0[c0] = lead;
      advance(c0, c1, c2);
    }
    sums_[0] = s0, sums_[1] = s1, sums_[2] = s2;
    c0_ = c0, c1_ = c1, c2_ = c2;
  }

  int lanes_, n0_, n1_, n2_;
  const BlurBoxKernels* kernels_;
  int border_ = 0;
  uint32_t factor_ = 0, roundAdd_ = 0;
  uint32_t start2_ = 0;
  std::vector<uint32_t> sums_, ring_;
  int c0_ = 0, c1_ = 0, c2_ = 0;
};

// The exact kernel for small sigmas, over a ring of the last window inputs, one lane at a
// time (the scalar form the lane form below is checked against).
class ExactScalarPass {
 public:
  ExactScalarPass(float sigma, int lanes) : lanes_(lanes) {
    radius_ = blurSigmaToRadius(sigma);
    window_ = 2 * radius_ + 1;
    kernel_ = exactKernel(sigma);
    ring_.resize(size_t(window_) * lanes);
    sum_.resize(size_t(lanes));
  }
  int border() const { return radius_; }

  void reset() {
    std::fill(ring_.begin(), ring_.end(), 0.f);
    base_ = 0;
  }

  void step(const uint8_t* in, uint8_t* out) {
    const int lanes = lanes_;
    float* lead = ring_.data() + size_t((base_ + window_ - 1) % window_) * lanes;
    for (int l = 0; l < lanes; ++l) lead[l] = in ? float(in[l]) * (1 / 255.f) : 0.f;
    if (out) {
      std::fill(sum_.begin(), sum_.end(), 0.f);
      for (int i = 0; i < window_; ++i) {
        const float* row = ring_.data() + size_t((i + base_) % window_) * lanes;
        const float k = kernel_[size_t(i)];
        for (int l = 0; l < lanes; ++l) sum_[size_t(l)] += row[l] * k;
      }
      for (int l = 0; l < lanes; ++l) out[l] = uint8_t(std::clamp(sum_[size_t(l)] * 255.f + 0.5f, 0.f, 255.f));
    }
    base_ = (base_ + 1) % window_;
  }

  template <bool In, bool Out>
  void segment(int n, const uint8_t* in, ptrdiff_t inStep, uint8_t* out, ptrdiff_t outStep) {
    for (int i = 0; i < n; ++i) {
      step(In ? in : nullptr, Out ? out : nullptr);
      if (In) in += inStep;
      if (Out) out += outStep;
    }
  }

 private:
  int lanes_, radius_ = 0, window_ = 1, base_ = 0;
  std::vector<float> kernel_, ring_, sum_;
};

// The exact kernel over a line held whole in floats (window - 1 zeros ahead of its first
// input), so a segment's outputs are summed tap by tap across all of their lanes at once.
// Each output lane takes the taps in the same order as ExactScalarPass, so the bytes are the
// same.
class ExactPass {
 public:
  ExactPass(float sigma, int lanes, const BlurBoxKernels& kernels)
      : lanes_(size_t(lanes)), kernel_(exactKernel(sigma)), add_(kernels.addTap) {
    window_ = kernel_.size();
    radius_ = int(window_ / 2);
  }
  int border() const { return radius_; }

  void reset() { line_.assign((window_ - 1) * lanes_, 0.f); }

  template <bool In, bool Out>
  void segment(int n, const uint8_t* in, ptrdiff_t inStep, uint8_t* out, ptrdiff_t outStep) {
    if (n <= 0) return;
    // The window of the first of these outputs starts where the line stood before them.
    const size_t first = line_.size() - (window_ - 1) * lanes_;
    const size_t count = size_t(n) * lanes_;
    line_.resize(line_.size() + count, 0.f);
    if (In) {
      float* lead = line_.data() + line_.size() - count;
      for (int s = 0; s < n; ++s, in += inStep, lead += lanes_)
        for (size_t l = 0; l < lanes_; ++l) lead[l] = float(in[l]) * (1 / 255.f);
    }
    if (!Out) return;
    sums_.assign(count, 0.f);
    for (size_t i = 0; i < window_; ++i) add_(sums_.data(), line_.data() + first + i * lanes_, kernel_[i], count);
    const float* sum = sums_.data();
    for (int s = 0; s < n; ++s, out += outStep, sum += lanes_)
      for (size_t l = 0; l < lanes_; ++l) out[l] = uint8_t(std::clamp(sum[l] * 255.f + 0.5f, 0.f, 255.f));
  }

 private:
  size_t lanes_, window_ = 1;
  int radius_ = 0;
  std::vector<float> kernel_, line_, sums_;
  // One tap over a run of outputs in the target's lanes (no fused multiply-add, so each output
  // lane takes the taps in ExactScalarPass's order and gets its bytes).
  void (*add_)(float*, const float*, float, size_t);
};

// One line of a pass: source elements at [s0, s1) (indices relative to the output's
// first), each lanes bytes and srcStep apart, into n outputs dstStep apart. An input
// enters border steps before the output it centres on; inputs further back than the
// filter's support no longer reach any output, so they are not fed at all. rows > 1 runs
// that many lines at once (a box pass with kernels), lanes / rows bytes of each, the lines
// srcRow and dstRow bytes apart.
template <class Pass>
void runLine(Pass& pass, int lanes, const uint8_t* src, ptrdiff_t srcStep, int s0, int s1, uint8_t* dst,
             ptrdiff_t dstStep, int n, int rows = 1, ptrdiff_t srcRow = 0, ptrdiff_t dstRow = 0) {
  const int b = pass.border();
  const int start = std::max(s0 - b, -(2 * b + 1));
  for (int i = 0; i < std::min(std::max(start, 0), n); ++i)
    for (int r = 0; r < rows; ++r) std::memset(dst + r * dstRow + i * dstStep, 0, size_t(lanes / rows));
  if (start >= n) return;
  pass.reset();
  const auto segment = [&]<bool In, bool Out>(int count, const uint8_t* from, uint8_t* to) {
    if (rows > 1) {
      if constexpr (requires {
                      pass.template segment<In, Out>(count, from, srcStep, to, dstStep, rows, srcRow, dstRow);
                    })
        pass.template segment<In, Out>(count, from, srcStep, to, dstStep, rows, srcRow, dstRow);
    } else {
      pass.template segment<In, Out>(count, from, srcStep, to, dstStep);
    }
  };
  // Stretches where input and output are each present or not throughout.
  const int marks[] = {0, s0 - b, s1 - b, n};
  for (int i = start; i < n;) {
    int next = n;
    for (int m : marks)
      if (m > i && m < next) next = m;
    const bool in = i + b >= s0 && i + b < s1, out = i >= 0;
    const uint8_t* from = in ? src + ptrdiff_t(i + b - s0) * srcStep : nullptr;
    uint8_t* to = out ? dst + i * dstStep : nullptr;
    if (in && out) segment.template operator()<true, true>(next - i, from, to);
    else if (in) segment.template operator()<true, false>(next - i, from, to);
    else if (out) segment.template operator()<false, true>(next - i, from, to);
    else segment.template operator()<false, false>(next - i, from, to);
    i = next;
  }
}

// Runs count tasks on the pool (or here, in order, without one).
void spread(WorkerPool* pool, int count, const std::function<void(int)>& task) {
  if (!pool || count <= 1) {
    for (int i = 0; i < count; ++i) task(i);
    return;
  }
  pool->run(count, [&](int index, int) { task(index); });
}

constexpr int kRowsPerTask = 16;
// The vertical pass runs strips of this many lanes (4 RGBA columns, 16 mask columns): few
// enough that their sums stay in registers.
constexpr int kStripLanes = 16;

// The box and exact passes' vector loops for target, or null for the scalar loops.
const BlurBoxKernels* boxKernels(lanes::Target target) {
  return target == lanes::Target::kScalar ? nullptr : &TARVO_LANES_PICK(target, kBlurBoxKernels);
}

// One axis's pass over a line with the right filter for sigma.
template <class F>
void withPass(float sigma, int lanes, bool alphaOnly, const BlurBoxKernels* kernels, const F& f) {
  if (sigma < kMaxExactBlurSigma) {
    if (!kernels) {
      ExactScalarPass pass(sigma, lanes);
      f(pass);
    } else {
      ExactPass pass(sigma, lanes, *kernels);
      f(pass);
    }
  } else if (lanes == 4) {
    BoxPass<4> pass(boxBlurWindow(sigma), lanes, alphaOnly, kernels);
    f(pass);
  } else if (lanes == 1) {
    BoxPass<1> pass(boxBlurWindow(sigma), lanes, alphaOnly, kernels);
    f(pass);
  } else {
    BoxPass<0> pass(boxBlurWindow(sigma), lanes, alphaOnly, kernels);
    f(pass);
  }
}

uint8_t* at(const Plane8& p, int x, int y, int channels) {
  return p.data + size_t(y - p.bounds.top) * p.rowBytes + size_t(x - p.bounds.left) * channels;
}

void clear(const Plane8& p, int channels) {
  for (int y = p.bounds.top; y < p.bounds.bottom; ++y)
    std::memset(at(p, p.bounds.left, y, channels), 0, size_t(p.bounds.width()) * channels);
}

void directBlur(const Plane8& src, const Plane8& dst, int channels, float sigmaX, float sigmaY, WorkerPool* pool,
                ScratchBytes* scratch, lanes::Target target) {
  const BlurBoxKernels* kernels = boxKernels(target);
  const bool blurX = !blurIsIdentity(sigmaX), blurY = !blurIsIdentity(sigmaY);
  const bool alphaOnly = channels == 1;
  if (dst.bounds.isEmpty()) return;
  clear(dst, channels);
  if (src.bounds.isEmpty()) return;
  if (!blurX && !blurY) {
    IRect r = src.bounds;
    if (!r.intersect(dst.bounds)) return;
    for (int y = r.top; y < r.bottom; ++y)
      std::memcpy(at(dst, r.left, y, channels), at(src, r.left, y, channels), size_t(r.width()) * channels);
    return;
  }
  // The horizontal pass writes into dst directly, or into the rows the vertical pass reads.
  // Every byte of it is written by the horizontal pass, so it starts uninitialised.
  std::unique_ptr<uint8_t[]> fresh;
  std::vector<uint8_t> lent;  // from scratch, when there is one
  Plane8 vertical = src;      // what the vertical pass reads
  if (blurX) {
    const int ry = blurY ? blurSigmaToRadius(sigmaY) : 0;
    IRect rows{dst.bounds.left, dst.bounds.top - ry, dst.bounds.right, dst.bounds.bottom + ry};
    IRect made{rows.left, std::max(rows.top, src.bounds.top), rows.right, std::min(rows.bottom, src.bounds.bottom)};
    Plane8 out;
    if (blurY) {
      if (made.top >= made.bottom) return;
      const size_t size = size_t(made.width()) * made.height() * channels;
      if (scratch) lent = scratch->take(size);
      else fresh = std::make_unique_for_overwrite<uint8_t[]>(size);
      out = {scratch ? lent.data() : fresh.get(), size_t(made.width()) * channels, made};
    } else {
      out = dst;
    }
    const int first = made.top, count = made.bottom - made.top;
    spread(pool, (count + kRowsPerTask - 1) / kRowsPerTask, [&](int task) {
      int y = first + task * kRowsPerTask;
      const int end = std::min(first + count, first + (task + 1) * kRowsPerTask);
      const auto line = [&](auto& pass, int row) {
        runLine(pass, channels, at(src, src.bounds.left, row, channels), channels, src.bounds.left - made.left,
                src.bounds.right - made.left, at(out, made.left, row, channels), channels, made.width());
      };
      // Whole registers of rows at once where they fill one: two rows of colour or eight of
      // a mask in AVX2's eight lanes, four of a mask in SSE's four.
      const int rowsAtOnce = kernels ? kernels->wideLanes / channels : 1;
      if (rowsAtOnce > 1 && !(sigmaX < kMaxExactBlurSigma) && (channels == 1 || channels == 4)) {
        BoxPass<0> pass(boxBlurWindow(sigmaX), kernels->wideLanes, alphaOnly, kernels);
        for (; y + rowsAtOnce <= end; y += rowsAtOnce)
          runLine(pass, kernels->wideLanes, at(src, src.bounds.left, y, channels), channels,
                  src.bounds.left - made.left, src.bounds.right - made.left, at(out, made.left, y, channels), channels,
                  made.width(), rowsAtOnce, ptrdiff_t(src.rowBytes), ptrdiff_t(out.rowBytes));
      }
      if (y < end)
        withPass(sigmaX, channels, alphaOnly, kernels, [&](auto& pass) {
          for (; y < end; ++y) line(pass, y);
        });
    });
    if (!blurY) return;
    vertical = out;
  }
  // Columns of dst the vertical source covers, in strips.
  const int left = std::max(dst.bounds.left, vertical.bounds.left);
  const int right = std::min(dst.bounds.right, vertical.bounds.right);
  if (left >= right) return;
  const int columnsPerStrip = kStripLanes / channels;
  const int strips = (right - left + columnsPerStrip - 1) / columnsPerStrip;
  spread(pool, strips, [&](int strip) {
    const int x0 = left + strip * columnsPerStrip, x1 = std::min(right, x0 + columnsPerStrip);
    withPass(sigmaY, (x1 - x0) * channels, alphaOnly, kernels, [&](auto& pass) {
      runLine(pass, (x1 - x0) * channels, at(vertical, x0, vertical.bounds.top, channels), ptrdiff_t(vertical.rowBytes),
              vertical.bounds.top - dst.bounds.top, vertical.bounds.bottom - dst.bounds.top,
              at(dst, x0, dst.bounds.top, channels), ptrdiff_t(dst.rowBytes), dst.bounds.height());
    });
  });
  if (scratch) scratch->give(std::move(lent));
}

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int ceilDiv(int a, int b) { return -floorDiv(-a, b); }

// Sigmas beyond the box limit: blur a reduced copy and scale the result back up.
void reducedBlur(const Plane8& src, const Plane8& dst, int channels, float sigmaX, float sigmaY, int fx, int fy,
                 WorkerPool* pool, lanes::Target target) {
  const IRect& sb = src.bounds;
  IRect small{floorDiv(sb.left, fx), floorDiv(sb.top, fy), ceilDiv(sb.right, fx), ceilDiv(sb.bottom, fy)};
  std::vector<uint8_t> reduced(size_t(small.width()) * small.height() * channels);
  Plane8 smallSrc{reduced.data(), size_t(small.width()) * channels, small};
  const unsigned area = unsigned(fx * fy);
  spread(pool, (small.height() + kRowsPerTask - 1) / kRowsPerTask, [&](int task) {
    for (int y = small.top + task * kRowsPerTask; y < std::min(small.bottom, small.top + (task + 1) * kRowsPerTask);
         ++y)
      for (int x = small.left; x < small.right; ++x)
        for (int c = 0; c < channels; ++c) {
          unsigned sum = 0;
          for (int j = 0; j < fy; ++j) {
            const int sy = y * fy + j;
            if (sy < sb.top || sy >= sb.bottom) continue;
            for (int i = 0; i < fx; ++i) {
              const int sx = x * fx + i;
              if (sx >= sb.left && sx < sb.right) sum += at(src, sx, sy, channels)[c];
            }
          }
          at(smallSrc, x, y, channels)[c] = uint8_t((sum + area / 2) / area);
        }
  });
  const IRect& db = dst.bounds;
  IRect smallOut{floorDiv(db.left, fx) - 1, floorDiv(db.top, fy) - 1, ceilDiv(db.right, fx) + 1,
                 ceilDiv(db.bottom, fy) + 1};
  std::vector<uint8_t> blurred(size_t(smallOut.width()) * smallOut.height() * channels);
  Plane8 smallDst{blurred.data(), size_t(smallOut.width()) * channels, smallOut};
  directBlur(smallSrc, smallDst, channels, sigmaX / float(fx), sigmaY / float(fy), pool, nullptr, target);
  spread(pool, (db.height() + kRowsPerTask - 1) / kRowsPerTask, [&](int task) {
    for (int y = db.top + task * kRowsPerTask; y < std::min(db.bottom, db.top + (task + 1) * kRowsPerTask); ++y) {
      const float v = (float(y) + 0.5f) / float(fy) - 0.5f;
      const int y0 = int(std::floor(v));
      const float ty = v - float(y0);
      for (int x = db.left; x < db.right; ++x) {
        const float u = (float(x) + 0.5f) / float(fx) - 0.5f;
        const int x0 = int(std::floor(u));
        const float tx = u - float(x0);
        const uint8_t* p00 = at(smallDst, x0, y0, channels);
        const uint8_t* p10 = at(smallDst, x0 + 1, y0, channels);
        const uint8_t* p01 = at(smallDst, x0, y0 + 1, channels);
        const uint8_t* p11 = at(smallDst, x0 + 1, y0 + 1, channels);
        uint8_t* out = at(dst, x, y, channels);
        for (int c = 0; c < channels; ++c) {
          const float top = p00[c] + (p10[c] - p00[c]) * tx;
          const float bottom = p01[c] + (p11[c] - p01[c]) * tx;
          out[c] = uint8_t(std::clamp(top + (bottom - top) * ty + 0.5f, 0.f, 255.f));
        }
      }
    }
  });
}

}  // namespace

std::vector<float> exactKernel(float sigma) {
  const int radius = blurSigmaToRadius(sigma), window = 2 * radius + 1;
  std::vector<float> kernel;
  kernel.resize(size_t(window));
  const float denominator = 1.f / (2.f * sigma * sigma);
  float sum = 0;
  for (int i = 0; i < window; ++i) {
    const float x = float(i - radius);
    sum += kernel[size_t(i)] = std::exp(-(x * x * denominator));
  }
  const float scale = 1.f / sum;
  for (float& k : kernel) k *= scale;
  return kernel;
}

int blurSigmaToRadius(float sigma) { return blurIsIdentity(sigma) ? 0 : int(std::ceil(3.f * sigma)); }

int boxBlurWindow(float sigma) {
  return std::max(1, int(std::floor(sigma * 3 * std::sqrt(2 * float(M_PI)) / 4 + 0.5f)));
}

void blurPlane8(const Plane8& src, const Plane8& dst, int channels, float sigmaX, float sigmaY, WorkerPool* pool,
                lanes::Target target, ScratchBytes* scratch) {
  int fx = 1, fy = 1;
  while (sigmaX / float(fx) > kMaxBoxBlurSigma) fx *= 2;
  while (sigmaY / float(fy) > kMaxBoxBlurSigma) fy *= 2;
  if (fx > 1 || fy > 1) reducedBlur(src, dst, channels, sigmaX, sigmaY, fx, fy, pool, target);
  else directBlur(src, dst, channels, sigmaX, sigmaY, pool, scratch, target);
}

}  // namespace tarvo::raster
