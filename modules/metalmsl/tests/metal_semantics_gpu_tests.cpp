// Compiled kernels on lavapipe give what Metal gives: buffers laid out by Metal's rules for
// float3 and packed vectors, Metal's rounding, boolean literals, the Metal spellings of common
// builtins, unsigned literals and the grid size. Each test holds its own CPU reference.
#include "compile_fixture.h"
#include "dawn_session.h"
#include "metadata_compute.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <vector>

namespace {

using namespace tarvo::webgpu_test;

// Gives each test its own Vulkan session and a one-call way to compile and run a kernel. If the
// session fails to open, the fatal assertion in SetUp keeps the test body from running.
class MetalSemanticsOnDawn : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = VulkanSession::open();
    ASSERT_TRUE(session_.error.empty()) << session_.error;
  }

  // Compiles `source` for a workgroup of `width` threads, binds the buffers by the names the
  // metadata gives, dispatches `groups` workgroups and returns every buffer's bytes afterwards.
  std::map<std::string, std::vector<uint8_t>> run(const std::string& source, int32_t width, uint32_t groups,
                                                  std::map<std::string, std::vector<uint8_t>> data) {
    // Height and depth are fixed at 1 and groups spread along x, so a run covers width * groups
    // threads: width 4 with 2 groups gives ids 0 to 7. A failed compile is reported by the callee
    // and gives an empty map, which the tests' size assertions then stop on.
    return runWithMetadataBindings(session_, compile_kernel(source, width, 1, 1), groups, std::move(data));
  }

  VulkanSession session_;
};

// The bytes a Metal host writes for `struct Light { float3 position; float intensity; }`:
// float3 takes 16 bytes, so intensity sits at 16 and the stride is 32.
struct MetalLight {
  // The padding is spelled out because C++ would otherwise place intensity at offset 12: 12 bytes
  // of position plus 4 of padding give 16, intensity ends at 20, and 12 more bytes reach 32.
  float position[3];
  float position_padding;
  float intensity;
  float tail_padding[3];
};
// The bytes are copied to the buffer and back with memcpy, so the host layout itself is the test's
// reference and must not drift.
static_assert(sizeof(MetalLight) == 32 && offsetof(MetalLight, intensity) == 16);

// The kernel reads the struct both as a whole copy and member by member, and writes its members
// separately. Light 1 has position {2, 2, -4} and intensity 0.5, so out is 0.5 * 2 - 4 = -3, and
// moved gets {3, 4, -1} with intensity 0.25.
TEST_F(MetalSemanticsOnDawn, Float3MembersTakeSixteenBytes) {
  const char* source =
      "struct Light { float3 position; float intensity; };\n"
      "kernel void shade(device const Light* lights [[buffer(0)]], device Light* moved [[buffer(1)]],\n"
      "                  device float* out [[buffer(2)]], uint id [[thread_position_in_grid]]) {\n"
      "  Light light = lights[id];\n"
      "  out[id] = light.intensity * light.position.y + lights[id].position.z;\n"
      "  moved[id].position = light.position + float3(1.0, 2.0, 3.0);\n"
      "  moved[id].intensity = light.intensity * 0.5;\n"
      "}\n";
  // Has to be a multiple of the workgroup width 4, since kCount / 4 groups are dispatched.
  constexpr uint32_t kCount = 8;
  std::vector<MetalLight> lights(kCount);
  // The padding holds values that cannot pass for data: an intensity wrongly read at offset 12
  // would come out as 99.
  for (uint32_t i = 0; i < kCount; ++i)
    lights[i] = MetalLight{{1.0f + i, 2.0f * i, -3.0f - i}, 99.0f, 0.25f * (i + 1), {77.0f, 77.0f, 77.0f}};
  auto results =
      run(source, 4, kCount / 4,
          {{"lights", bytes_of(lights)},
           {"moved", bytes_of(std::vector<MetalLight>(kCount, MetalLight{{}, 55.0f, 0, {55.0f, 55.0f, 55.0f}}))},
           {"out", std::vector<uint8_t>(kCount * sizeof(float))}});
  auto out = values_of<float>(results["out"]);
  auto moved = values_of<MetalLight>(results["moved"]);
  ASSERT_EQ(out.size(), kCount);
  ASSERT_EQ(moved.size(), kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    const MetalLight& l = lights[i];
    // Exact comparison works because the inputs are small multiples of 0.25, so neither side
    // rounds.
    EXPECT_EQ(out[i], l.intensity * l.position[1] + l.position[2]) << "light " << i;
    EXPECT_EQ(moved[i].position[0], l.position[0] + 1.0f) << "light " << i;
    EXPECT_EQ(moved[i].position[1], l.position[1] + 2.0f) << "light " << i;
    EXPECT_EQ(moved[i].position[2], l.position[2] + 3.0f) << "light " << i;
    EXPECT_EQ(moved[i].intensity, l.intensity * 0.5f) << "light " << i;
    // Padding Metal leaves alone stays as the host wrote it.
    EXPECT_EQ(moved[i].tail_padding[0], 55.0f) << "light " << i;
  }
}

// `struct Segment { packed_float3 start, end; }`: 12 bytes each, stride 24; a packed_float3
// buffer has stride 12.
struct MetalSegment {
  // Plain float arrays need only 4-byte alignment, so end follows start at offset 12 without
  // padding.
  float start[3];
  float end[3];
};
static_assert(sizeof(MetalSegment) == 24);

// The statement order in the kernel matters: the length and ends use the old values, start is
// rebuilt from the old end, and only then is end.y replaced. Segment 2 runs from {2, 1, 4} to {6,
// 6, 5}: its length value is 400 + 50 + 1 = 451, ends gets {6, 6, 5}, start becomes {7, 7, 6} and
// end becomes {6, 7, 5}.
TEST_F(MetalSemanticsOnDawn, PackedVectorsKeepTheirTwelveBytes) {
  const char* source =
      "struct Segment { packed_float3 start; packed_float3 end; };\n"
      "kernel void measure(device Segment* segments [[buffer(0)]], device packed_float3* ends [[buffer(1)]],\n"
      "                    device float* lengths [[buffer(2)]], uint id [[thread_position_in_grid]]) {\n"
      "  float3 d = segments[id].end - segments[id].start;\n"
      "  lengths[id] = d.x * 100.0 + d.y * 10.0 + d.z;\n"
      "  ends[id] = segments[id].end;\n"
      "  segments[id].start = segments[id].end + float3(1.0);\n"
      "  segments[id].end.y = 7.0;\n"
      "}\n";
  constexpr uint32_t kCount = 8;
  std::vector<MetalSegment> segments(kCount);
  for (uint32_t i = 0; i < kCount; ++i)
    segments[i] = MetalSegment{{float(i), 1.0f, 2.0f * i}, {3.0f * i, 4.0f + i, 5.0f}};
  // ends is sized for a stride of 12 and read back as loose floats, so element 1 must start at
  // float 3; with a stride of 16 it would start at float 4.
  auto results = run(source, 4, kCount / 4,
                     {{"segments", bytes_of(segments)},
                      {"ends", std::vector<uint8_t>(kCount * 12)},
                      {"lengths", std::vector<uint8_t>(kCount * sizeof(float))}});
  auto after = values_of<MetalSegment>(results["segments"]);
  auto ends = values_of<float>(results["ends"]);
  auto lengths = values_of<float>(results["lengths"]);
  ASSERT_EQ(after.size(), kCount);
  ASSERT_EQ(ends.size(), kCount * 3);
  ASSERT_EQ(lengths.size(), kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    const MetalSegment& s = segments[i];
    float dx = s.end[0] - s.start[0];
    float dy = s.end[1] - s.start[1];
    float dz = s.end[2] - s.start[2];
    // The weights 100, 10 and 1 give each component its own share, so swapped components show up
    // in the sum.
    EXPECT_EQ(lengths[i], dx * 100.0f + dy * 10.0f + dz) << "segment " << i;
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(ends[i * 3 + c], s.end[c]) << "segment " << i << " component " << c;
      EXPECT_EQ(after[i].start[c], s.end[c] + 1.0f) << "segment " << i << " component " << c;
      // Storing a single component of a packed vector must leave x and z as they were.
      EXPECT_EQ(after[i].end[c], c == 1 ? 7.0f : s.end[c]) << "segment " << i << " component " << c;
    }
  }
}

// WGSL's own round takes halves to the even neighbour, so 0.5 would give 0 and 2.5 would give 2,
// where Metal gives 1 and 3. The scalar and the float4 form are both exercised.
TEST_F(MetalSemanticsOnDawn, RoundTakesHalvesAwayFromZero) {
  const char* source =
      "kernel void rounding(device const float* in [[buffer(0)]], device float* out [[buffer(1)]],\n"
      "                     device float4* quads [[buffer(2)]], uint id [[thread_position_in_grid]]) {\n"
      "  out[id] = round(in[id]);\n"
      "  quads[id] = round(float4(in[id], -in[id], in[id] + 1.0, in[id] * 2.0));\n"
      "}\n";
  // 1.5 rounds to 2 under either rule, while 0.5 and 2.5 tell the rules apart. 0.49999997 is the
  // largest float below 0.5: floor(x + 0.5) would give 1, because the sum itself rounds up to 1,
  // yet the right answer is 0.
  const std::vector<float> in{0.5f, -0.5f, 2.5f, -2.5f, 1.5f, -1.5f, 0.49999997f, 3.2f};
  auto results = run(source, 8, 1,
                     {{"in", bytes_of(in)},
                      {"out", std::vector<uint8_t>(in.size() * sizeof(float))},
                      {"quads", std::vector<uint8_t>(in.size() * 4 * sizeof(float))}});
  auto out = values_of<float>(results["out"]);
  auto quads = values_of<float>(results["quads"]);
  ASSERT_EQ(out.size(), in.size());
  ASSERT_EQ(quads.size(), in.size() * 4);
  // std::round is Metal's rule: halves away from zero.
  for (size_t i = 0; i < in.size(); ++i) {
    // A result of -0 compares equal to 0 here, so the sign of a zero is not checked.
    EXPECT_EQ(out[i], std::round(in[i])) << "round(" << in[i] << ")";
    // Mirrors the float4 built in the kernel: 2.5 gives lanes 2.5, -2.5, 3.5 and 5, which round to
    // 3, -3, 4 and 5.
    const float lanes[4] = {in[i], -in[i], in[i] + 1.0f, in[i] * 2.0f};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(quads[i * 4 + c], std::round(lanes[c])) << "round(" << lanes[c] << ")";
  }
}

// Each thread writes six values, one for each group of spellings. For thread 0 the input is -3.5:
// the literals give 1, max(3.5, 2) * 10 gives 35, clamping to -1 gives 0, ~0u ^ 0 gives
// 4294967295, ~0xF & 0xFF gives 240, and the grid sum is 28811.
TEST_F(MetalSemanticsOnDawn, MetalSpellingsGiveMetalResults) {
  const char* source =
      "#include <metal_stdlib>\n"
      "using namespace metal;\n"
      "kernel void spellings(device const float* in [[buffer(0)]], device uint* out [[buffer(1)]],\n"
      "                      uint id [[thread_position_in_grid]], uint3 grid [[threads_per_grid]],\n"
      "                      uint2 grid2 [[threads_per_grid]], uint3 groups [[threadgroups_per_grid]]) {\n"
      "  bool on = true;\n"
      "  bool off = false;\n"
      "  float magnitude = fabs(in[id]);\n"
      "  float larger = metal::max(magnitude, 2.0);\n"
      "  float clamped = fmin(fmax(in[id], -1.0), 1.0);\n"
      "  uint all_bits = ~0u;\n"
      "  out[id * 6 + 0] = (on && !off) ? 1u : 0u;\n"
      "  out[id * 6 + 1] = uint(larger * 10.0);\n"
      "  out[id * 6 + 2] = uint((clamped + 1.0) * 10.0);\n"
      "  out[id * 6 + 3] = all_bits ^ id;\n"
      "  out[id * 6 + 4] = ~0xFu & 0xFFu;\n"
      "  out[id * 6 + 5] = grid.x * 100u + grid.y * 10u + grid.z + grid2.x * 1000u + groups.x * 10000u;\n"
      "}\n";
  // Covers inputs below, inside and above the clamp range, and magnitudes on both sides of 2. For
  // -0.25 the clamped value gives 7.5, which the uint conversion cuts to 7.
  const std::vector<float> in{-3.5f, -0.25f, 0.0f, 1.75f, 2.5f, -7.0f, 0.5f, 4.0f};
  constexpr uint32_t kWidth = 4;
  const uint32_t groups = static_cast<uint32_t>(in.size()) / kWidth;
  auto results = run(source, kWidth, groups,
                     {{"in", bytes_of(in)}, {"out", std::vector<uint8_t>(in.size() * 6 * sizeof(uint32_t))}});
  auto out = values_of<uint32_t>(results["out"]);
  ASSERT_EQ(out.size(), in.size() * 6);
  // The dispatch passes only workgroup counts, so the grid size has to come from width times
  // groups: 4 * 2 = 8. The last value is then 800 + 10 + 1 + 8000 + 20000 = 28811.
  const uint32_t grid_x = kWidth * groups;
  for (uint32_t i = 0; i < in.size(); ++i) {
    float larger = std::fmax(std::fabs(in[i]), 2.0f);
    float clamped = std::fmin(std::fmax(in[i], -1.0f), 1.0f);
    const uint32_t expected[6] = {1u,
                                  static_cast<uint32_t>(larger * 10.0f),
                                  static_cast<uint32_t>((clamped + 1.0f) * 10.0f),
                                  ~0u ^ i,
                                  ~0xFu & 0xFFu,
                                  grid_x * 100u + 1u * 10u + 1u + grid_x * 1000u + groups * 10000u};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(out[i * 6 + k], expected[k]) << "thread " << i << " value " << k;
  }
}

}  // namespace
