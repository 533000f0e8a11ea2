// The 8-bit blur against a plain convolution with the same kernels: the exact Gaussian for
// small sigmas, three boxes (an even window widening the third) for larger ones, a reduced
// plane above the box limit; the same bytes at every thread count and from the vector and
// scalar lanes; and the pool's size.
#include "raster/blur_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace tarvo::raster {
namespace {

using gfx::IRect;

struct Planar {
  IRect bounds;
  int channels;
  std::vector<uint8_t> bytes;
  Planar(const IRect& b, int c) : bounds(b), channels(c), bytes(size_t(b.width()) * b.height() * c) {}
  Plane8 view() { return {bytes.data(), size_t(bounds.width()) * channels, bounds}; }
  uint8_t at(int x, int y, int c) const {
    if (x < bounds.left || y < bounds.top || x >= bounds.right || y >= bounds.bottom) return 0;
    return bytes[(size_t(y - bounds.top) * bounds.width() + (x - bounds.left)) * channels + c];
  }
};

// A source with hard edges, a gradient and a lone bright pixel: premultiplied (colour at
// most alpha) in four channels.
Planar fixture(int channels) {
  Planar p(IRect::makeLTRB(3, -2, 43, 31), channels);
  for (int y = p.bounds.top; y < p.bounds.bottom; ++y)
    for (int x = p.bounds.left; x < p.bounds.right; ++x) {
      uint8_t a = (x > 10 && x < 30 && y > 4 && y < 20) ? 255 : uint8_t((x * 7 + y * 3) % 97);
      if (x == 38 && y == 25) a = 255;
      uint8_t* px = &p.bytes[(size_t(y - p.bounds.top) * p.bounds.width() + (x - p.bounds.left)) * channels];
      px[channels - 1] = a;
      for (int c = 0; c + 1 < channels; ++c) px[c] = uint8_t(a * (c + 1) / 4);
    }
  return p;
}

// The weights of one axis's filter over offsets −r…r and their divisor.
struct Kernel {
  std::vector<double> weights;
  int radius = 0;
};

Kernel kernelFor(float sigma) {
  Kernel k;
  if (sigma < kMaxExactBlurSigma) {
    k.radius = blurSigmaToRadius(sigma);
    double sum = 0;
    for (int i = -k.radius; i <= k.radius; ++i) sum += std::exp(-double(i) * i / (2.0 * sigma * sigma));
    for (int i = -k.radius; i <= k.radius; ++i)
      k.weights.push_back(std::exp(-double(i) * i / (2.0 * sigma * sigma)) / sum);
    return k;
  }
  const int w = boxBlurWindow(sigma);
  // Boxes over [−w/2, w/2 − 1], [−(w/2 − 1), w/2] and [−w/2, w/2] for an even window;
  // three boxes over [−(w−1)/2, (w−1)/2] for an odd one.
  std::vector<std::pair<int, int>> boxes;
  if (w & 1) boxes.assign(3, {-(w - 1) / 2, (w - 1) / 2});
  else boxes = {{-w / 2, w / 2 - 1}, {-(w / 2 - 1), w / 2}, {-w / 2, w / 2}};
  std::vector<double> acc{1.0};
  int lo = 0;
  for (auto [a, b] : boxes) {
    std::vector<double> next(acc.size() + size_t(b - a), 0.0);
    for (size_t i = 0; i < acc.size(); ++i)
      for (int j = 0; j <= b - a; ++j) next[i + size_t(j)] += acc[i];
    acc = next;
    lo += a;
  }
  double total = 0;
  for (double v : acc) total += v;
  k.radius = -lo;
  for (double v : acc) k.weights.push_back(v / total);
  EXPECT_EQ(int(k.weights.size()), 2 * k.radius + 1);
  return k;
}

// The separable convolution, rounded to bytes after each axis.
Planar reference(const Planar& src, const IRect& out, float sx, float sy) {
  Kernel kx = kernelFor(sx), ky = kernelFor(sy);
  if (blurSigmaToRadius(sx) == 0) kx = {{1.0}, 0};
  if (blurSigmaToRadius(sy) == 0) ky = {{1.0}, 0};
  Planar mid(IRect::makeLTRB(out.left, out.top - ky.radius, out.right, out.bottom + ky.radius), src.channels);
  for (int y = mid.bounds.top; y < mid.bounds.bottom; ++y)
    for (int x = mid.bounds.left; x < mid.bounds.right; ++x)
      for (int c = 0; c < src.channels; ++c) {
        double sum = 0;
        for (int i = -kx.radius; i <= kx.radius; ++i) sum += kx.weights[size_t(i + kx.radius)] * src.at(x + i, y, c);
        mid.bytes[(size_t(y - mid.bounds.top) * mid.bounds.width() + (x - mid.bounds.left)) * src.channels + c] =
            uint8_t(std::lround(std::clamp(sum, 0.0, 255.0)));
      }
  Planar result(out, src.channels);
  for (int y = out.top; y < out.bottom; ++y)
    for (int x = out.left; x < out.right; ++x)
      for (int c = 0; c < src.channels; ++c) {
        double sum = 0;
        for (int i = -ky.radius; i <= ky.radius; ++i) sum += ky.weights[size_t(i + ky.radius)] * mid.at(x, y + i, c);
        result.bytes[(size_t(y - out.top) * out.width() + (x - out.left)) * src.channels + c] =
            uint8_t(std::lround(std::clamp(sum, 0.0, 255.0)));
      }
  return result;
}

TEST(BlurEngineTest, KernelChoiceFollowsTheSigma) {
  struct Case {
    float sigma;
    int radius, window;
  };
  // The window is ⌊σ·3·√(2π)/4 + 0.5⌋: 4 at σ 2, where the boxes take over.
  const Case cases[] = {{0.03f, 0, 1}, {0.5f, 2, 1}, {1.99f, 6, 4}, {2.f, 6, 4}, {12.f, 36, 23}, {40.f, 120, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sigma);
    EXPECT_EQ(blurSigmaToRadius(c.sigma), c.radius);
    EXPECT_EQ(boxBlurWindow(c.sigma), c.window);
  }
  EXPECT_TRUE(blurIsIdentity(0.03f));
  EXPECT_FALSE(blurIsIdentity(0.031f));
}

// Every kernel (exact, odd and even boxes, one axis only), masks and colour, over an output
// that is larger than the source on some sides and cut on others.
TEST(BlurEngineTest, MatchesTheConvolutionOfItsKernels) {
  struct Case {
    float sx, sy;
    int channels;
  };
  const Case cases[] = {{0.6f, 1.3f, 4}, {1.9f, 0.f, 1}, {2.f, 2.f, 1}, {2.7f, 5.f, 4},
                        {0.f, 3.2f, 4},  {6.f, 1.f, 1},  {12.f, 9.f, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sx << " " << c.sy << " ch " << c.channels);
    Planar src = fixture(c.channels);
    const IRect out = IRect::makeLTRB(-20, 5, 50, 60);
    Planar got(out, c.channels);
    std::fill(got.bytes.begin(), got.bytes.end(), 77);  // every byte is written
    blurPlane8(src.view(), got.view(), c.channels, c.sx, c.sy, nullptr);
    Planar want = reference(src, out, c.sx, c.sy);
    int worst = 0;
    for (size_t i = 0; i < got.bytes.size(); ++i) worst = std::max(worst, std::abs(got.bytes[i] - want.bytes[i]));
    // The division by a scaled reciprocal may round one way where the exact quotient
    // rounds the other.
    EXPECT_LE(worst, 1);
  }
}

// Above the box limit the plane is reduced, blurred and scaled back: the result is still the
// Gaussian of the shape, within a few levels.
TEST(BlurEngineTest, LargeSigmasBlurAReducedPlane) {
  Planar src(IRect::makeLTRB(0, 0, 120, 120), 1);
  std::fill(src.bytes.begin(), src.bytes.end(), 255);
  const float sigma = 150.f;
  const int r = blurSigmaToRadius(sigma);
  const IRect out = IRect::makeLTRB(-r, 40, 120 + r, 80);
  Planar got(out, 1);
  blurPlane8(src.view(), got.view(), 1, sigma, sigma, nullptr);
  auto gaussianOfSquare = [&](double x, double y) {
    auto axis = [&](double v) {
      return 0.5 * (std::erf((120 - v) / (sigma * std::sqrt(2.0))) - std::erf((0 - v) / (sigma * std::sqrt(2.0))));
    };
    return 255.0 * axis(x + 0.5) * axis(y + 0.5);
  };
  for (int x : {-r, -200, -40, 0, 60, 119, 200})
    for (int y : {40, 79}) EXPECT_NEAR(got.at(x, y, 0), gaussianOfSquare(x, y), 3.0) << x << "," << y;
}

TEST(BlurEngineTest, SameBytesAtEveryThreadCount) {
  Planar src = fixture(4);
  const IRect out = IRect::makeLTRB(-30, -30, 80, 70);
  const float sigmas[] = {1.5f, 7.f, 160.f};
  std::vector<std::vector<uint8_t>> single;
  for (int threads : {1, 2, 4, 16}) {
    WorkerPool pool(threads);
    for (size_t i = 0; i < std::size(sigmas); ++i) {
      Planar got(out, 4);
      blurPlane8(src.view(), got.view(), 4, sigmas[i], sigmas[i] * 0.7f, &pool);
      if (threads == 1) single.push_back(got.bytes);
      else EXPECT_EQ(got.bytes, single[i]) << threads << " threads, sigma " << sigmas[i];
    }
  }
}

// Every target's vector lanes and the scalar loop give the same bytes, for colour and masks,
// the exact kernel (strips of every width included) and the boxes' odd and even windows, over
// a table of pixels that includes full and empty runs.
TEST(BlurEngineTest, VectorAndScalarLanesAgree) {
  const float sigmas[] = {0.4f, 0.7f, 1.4f, 2.f, 2.6f, 9.f, 33.f};
  for (int channels : {1, 4}) {
    Planar src = fixture(channels);
    for (float sigma : sigmas) {
      SCOPED_TRACE(testing::Message() << "sigma " << sigma << " ch " << channels);
      const IRect out = IRect::makeLTRB(-40, -40, 90, 80);
      Planar scalar(out, channels);
      blurPlane8(src.view(), scalar.view(), channels, sigma, sigma * 1.3f, nullptr, lanes::Target::kScalar);
      EXPECT_NE(std::count(scalar.bytes.begin(), scalar.bytes.end(), 0), long(scalar.bytes.size()));
      for (lanes::Target target : lanes::supportedTargets()) {
        Planar vector(out, channels);
        blurPlane8(src.view(), vector.view(), channels, sigma, sigma * 1.3f, nullptr, target);
        EXPECT_EQ(vector.bytes, scalar.bytes) << lanes::targetName(target);
      }
    }
  }
}

// The pool takes every core unless the setting names fewer; what is not a count is ignored.
TEST(WorkerPoolTest, ThreadCountFollowsTheMachineAndItsCap) {
  struct Case {
    unsigned cores;
    const char* cap;
    int threads;
  };
  const Case cases[] = {{16, nullptr, 16}, {16, "", 16},   {16, "4", 4},   {16, "1", 1},    {16, "64", 16},
                        {16, "0", 16},     {16, "-2", 16}, {16, "4x", 16}, {0, nullptr, 1}, {200, nullptr, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cores << " cores, cap " << (c.cap ? c.cap : "none"));
    EXPECT_EQ(rasterThreadCount(c.cores, c.cap), c.threads);
  }
}

// Every task runs once, whether the calling thread finishes them alone (quick tasks) or hands
// the rest to the workers; work still going on past the calling thread's span is shared: the
// last two tasks here each wait for the other, so they finish only if two threads run them.
TEST(WorkerPoolTest, TasksRunOnceAndLongWorkIsShared) {
  WorkerPool pool(2);
  for (int count : {1, 7, 300}) {
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    pool.run(count, [&](int index, int) { runs[size_t(index)]++; });
    for (int i = 0; i < count; ++i) EXPECT_EQ(runs[size_t(i)].load(), 1) << "task " << i << " of " << count;
  }
  std::atomic<int> started{0};
  std::atomic<bool> bothSeen{false};
  pool.run(3, [&](int index, int) {
    if (index == 0) {
      std::this_thread::sleep_for(WorkerPool::kInlineSpan * 4);
      return;
    }
    ++started;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started.load() < 2 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    if (started.load() == 2) bothSeen = true;
  });
  EXPECT_TRUE(bothSeen.load()) << "the last two tasks never ran side by side";
}

// A run limited to some threads wakes no more workers than that, however long its tasks;
// limited to one, the calling thread (worker 0) runs every task. Each task still runs once.
// A run limited by its own argument, by a cap on the pool around a run that asks for every
// thread, or by both (the smaller holds; of nested caps, the narrower).
TEST(WorkerPoolTest, ALimitedRunKeepsToItsThreads) {
  WorkerPool pool(4);
  struct Case {
    int threads, asked, outerCap, cap;  // asked 0: every thread; caps 0: none
  } cases[] = {{1, 1, 0, 0}, {2, 2, 0, 0}, {3, 3, 0, 0}, {1, 0, 0, 1}, {2, 0, 0, 2},
               {3, 0, 0, 3}, {2, 3, 0, 2}, {2, 2, 0, 3}, {1, 0, 3, 1}, {3, 0, 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, asked " << c.asked << ", caps " << c.outerCap << " "
                                    << c.cap);
    constexpr int kCount = 40;
    std::vector<std::atomic<int>> runs(kCount);
    std::mutex mutex;
    std::set<int> workers;
    std::optional<WorkerPool::Cap> outer, inner;
    if (c.outerCap) outer.emplace(pool, c.outerCap);
    if (c.cap) inner.emplace(pool, c.cap);
    pool.run(
        kCount,
        [&](int index, int worker) {
          std::this_thread::sleep_for(WorkerPool::kInlineSpan);
          runs[size_t(index)]++;
          std::lock_guard lock(mutex);
          workers.insert(worker);
        },
        c.asked);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(runs[size_t(i)].load(), 1) << "task " << i;
    EXPECT_LE(int(workers.size()), c.threads);
    EXPECT_TRUE(workers.count(0));
  }
}

}  // namespace
}  // namespace tarvo::raster
