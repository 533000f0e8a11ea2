// The typeface entries as the module calls them, over an instance memory of the test's: faces
// from font bytes and from fontconfig, glyph ids, advances and ink bounds, metrics, device
// handles; bytes that are not a font and unusable sizes are an ordinary 0, and handles are
// checked against the instance's own table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gfx_provider.h"

namespace tarvo::render::raster {
namespace {

using u32 = uint32_t;

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint8_t> fileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TypefaceEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memoryBytes_.assign(4 << 20, 0);
    memory_.data = memoryBytes_.data();
    memory_.size = u32(memoryBytes_.size());
    memory_.pages = u32(memoryBytes_.size() >> 16);
    memory_.max_pages = memory_.pages;
    binding_ = std::make_unique<GfxBinding>(nullptr);
    binding_->memory = &memory_;
  }

  template <class F>
  F* entry(const char* name) {
    for (const auto& e : typefaceImportEntries())
      if (e.hostName == name) return reinterpret_cast<F*>(e.function);
    ADD_FAILURE() << "no entry " << name;
    return nullptr;
  }
  // Copies bytes to a module address and returns it.
  u32 put(u32 at, const void* data, size_t size) {
    std::memcpy(memoryBytes_.data() + at, data, size);
    return at;
  }
  template <class T>
  std::vector<T> get(u32 at, size_t count) {
    std::vector<T> out(count);
    std::memcpy(out.data(), memoryBytes_.data() + at, count * sizeof(T));
    return out;
  }
  u32 openFont() {
    const std::vector<uint8_t> font = fileBytes(kFontPath);
    return entry<u32(void*, u32, u32)>("gfx_typeface_make")(binding_.get(), put(1 << 20, font.data(), font.size()),
                                                            u32(font.size()));
  }
  std::string family(u32 face) {
    const u32 bytes = entry<u32(void*, u32, u32)>("gfx_typeface_family")(binding_.get(), face, 16);
    const u32 length = get<u32>(16, 1)[0];
    style = get<u32>(20, 3);
    const std::vector<uint8_t>* name = binding_->codecs.bytes(bytes);
    if (name == nullptr || name->size() != length) return "(no name)";
    std::string text(name->begin(), name->end());
    binding_->codecs.release(bytes);
    return text;
  }

  std::vector<u32> style;  // of the last family asked: weight, width, slant
  std::vector<uint8_t> memoryBytes_;
  wasm_rt_memory_t memory_{};
  std::unique_ptr<GfxBinding> binding_;
};

TEST_F(TypefaceEntriesTest, FacesFromBytesAndFromTheSystem) {
  auto make = entry<u32(void*, u32, u32)>("gfx_typeface_make");
  const u32 face = openFont();
  ASSERT_NE(face, 0u);
  EXPECT_EQ(family(face), "DejaVu Sans");
  EXPECT_EQ(style, (std::vector<u32>{400, 5, 0}));
  const std::vector<uint8_t> bold = fileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  ASSERT_FALSE(bold.empty());
  const u32 boldFace = make(binding_.get(), put(2 << 20, bold.data(), bold.size()), u32(bold.size()));
  EXPECT_EQ(family(boldFace), "DejaVu Sans");
  EXPECT_EQ(style, (std::vector<u32>{700, 5, 0}));

  // Bytes that are not a font, and a truncated font, make no face.
  const char junk[] = "this is not a font file at all";
  EXPECT_EQ(make(binding_.get(), put(64, junk, sizeof junk), sizeof junk), 0u);
  const std::vector<uint8_t> font = fileBytes(kFontPath);
  EXPECT_EQ(make(binding_.get(), put(1 << 20, font.data(), 64), 64), 0u);
  EXPECT_EQ(make(binding_.get(), 64, 0), 0u);

  // The system's default face is one fontconfig finds, with a family name.
  const u32 system = entry<u32(void*)>("gfx_typeface_default")(binding_.get());
  ASSERT_NE(system, 0u);
  EXPECT_NE(system, face);
  EXPECT_FALSE(family(system).empty());
  EXPECT_EQ(binding_->typefaces.live(), 3u);
}

TEST_F(TypefaceEntriesTest, GlyphIdsAdvancesBoundsAndMetrics) {
  const u32 face = openFont();
  ASSERT_NE(face, 0u);
  // 'A', 'b', space, 'é', and a code point the face lacks.
  const u32 codePoints[] = {'A', 'b', ' ', 0xE9, 0x10FFFD};
  ASSERT_EQ(entry<u32(void*, u32, u32, u32, u32)>("gfx_typeface_glyphs")(binding_.get(), face,
                                                                         put(0, codePoints, sizeof codePoints), 5, 64),
            5u);
  EXPECT_EQ(get<uint16_t>(64, 5), (std::vector<uint16_t>{36, 69, 3, 171, 0}));

  auto measure = entry<u32(void*, u32, double, double, double, u32, u32, u32, u32, u32)>("gfx_typeface_measure");
  // The face's advances at 20 px (units 1401, 1300, 651, 1260 of 2048), scaled by 1.5.
  ASSERT_EQ(measure(binding_.get(), face, 20, 1.5, 0, 0, 64, 4, 128, 256), 1u);
  const std::vector<float> widths = get<float>(128, 4);
  const float expected[] = {1401, 1300, 651, 1260};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(widths[i], expected[i] * 20 / 2048 * 1.5, 1e-3) << i;
  // Ink bounds in whole pixels; a space has none. A skew leaves them as they are, as
  // Skia's; a synthetic bold grows them.
  EXPECT_EQ(get<float>(256 + 32, 4), (std::vector<float>{0, 0, 0, 0}));
  ASSERT_EQ(measure(binding_.get(), face, 20, 1, 0, 0, 64, 1, 0, 256), 1u);
  EXPECT_EQ(get<float>(256, 4), (std::vector<float>{0, -15, 14, 0}));
  ASSERT_EQ(measure(binding_.get(), face, 20, 1, -0.5, 0, 64, 1, 0, 256), 1u);
  EXPECT_EQ(get<float>(256, 4), (std::vector<float>{0, -15, 14, 0}));
  ASSERT_EQ(measure(binding_.get(), face, 20, 1, 0, 1, 64, 1, 0, 256), 1u);
  EXPECT_EQ(get<float>(256, 4), (std::vector<float>{-1, -16, 15, 1}));

  auto metrics = entry<u32(void*, u32, double, u32)>("gfx_typeface_metrics");
  ASSERT_EQ(metrics(binding_.get(), face, 20, 512), 1u);
  const std::vector<float> m = get<float>(512, 11);
  // Skia's values for this face at 20 px.
  const float library[] = {-18.564453f, 4.716797f,   0,           0.878906f,  0.390625f, 0.996094f,
                           -5.175781f,  -20.410156f, -24.648438f, 35.869141f, 9.257813f};
  for (int i = 0; i < 11; ++i) EXPECT_NEAR(m[i], library[i], 1e-4) << i;
}

// Sizes that are not positive numbers, and scales and skews that are not finite, measure
// nothing and leave the output alone.
TEST_F(TypefaceEntriesTest, UnusableFontsMeasureNothing) {
  const u32 face = openFont();
  ASSERT_NE(face, 0u);
  const uint16_t glyph = 36;
  put(0, &glyph, 2);
  auto measure = entry<u32(void*, u32, double, double, double, u32, u32, u32, u32, u32)>("gfx_typeface_measure");
  auto metrics = entry<u32(void*, u32, double, u32)>("gfx_typeface_metrics");
  struct Case {
    double size, scaleX, skewX;
  };
  for (const Case& c : {Case{NAN, 1, 0}, Case{0, 1, 0}, Case{-4, 1, 0}, Case{INFINITY, 1, 0}, Case{1e9, 1, 0},
                        Case{12, NAN, 0}, Case{12, 1, INFINITY}}) {
    const float marker = 77;
    put(64, &marker, 4);
    EXPECT_EQ(measure(binding_.get(), face, c.size, c.scaleX, c.skewX, 0, 0, 1, 64, 0), 0u) << c.size;
    EXPECT_EQ(get<float>(64, 1)[0], marker);
    if (c.scaleX == 1 && c.skewX == 0) EXPECT_EQ(metrics(binding_.get(), face, c.size, 64), 0u) << c.size;
  }
}

// A face's handle is good until released, then refused; handles of one table are never those
// of another instance's, and the device handle is made once.
TEST_F(TypefaceEntriesTest, HandlesAreCheckedAndReleasedOnce) {
  const u32 face = openFont();
  ASSERT_NE(face, 0u);
  auto device = entry<u32(void*, u32)>("gfx_typeface_device");
  const u32 drawn = device(binding_.get(), face);
  EXPECT_NE(drawn, 0u);
  EXPECT_EQ(device(binding_.get(), face), drawn);

  TypefaceObjects& table = binding_->typefaces;
  EXPECT_NE(table.typeface(face), nullptr);
  EXPECT_EQ(table.typeface(face ^ 0x40000000u), nullptr);
  EXPECT_EQ(table.typeface(0), nullptr);
  entry<void(void*, u32)>("gfx_typeface_release")(binding_.get(), face);
  EXPECT_EQ(table.typeface(face), nullptr);
  EXPECT_FALSE(table.release(face));
  EXPECT_EQ(table.deviceHandle(face, [](const auto&) { return 1u; }), 0u);
  EXPECT_EQ(table.live(), 0u);

  // Another instance's table names nothing of this one's.
  GfxBinding other(nullptr);
  other.memory = &memory_;
  const u32 again = openFont();
  EXPECT_EQ(other.typefaces.typeface(again), nullptr);
}

}  // namespace
}  // namespace tarvo::render::raster
