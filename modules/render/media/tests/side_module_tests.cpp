// Install refusals, GIF demand and asset-array checks, with every range at the end of memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/data/side_modules.h"

namespace tarvo::render::media {
namespace {

struct Memory {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(256, 0);
  LinearMemory view() const { return {bytes.data(), bytes.size()}; }
  void put(uint32_t at, std::vector<uint32_t> words) {
    for (uint32_t w : words) std::memcpy(&bytes[at], &w, 4), at += 4;
  }
};

TEST(SideModuleTables, GifInstallRefusalsThenOnce) {
  Memory m;
  m.put(16, {1, 3, 7, 8});
  m.put(240, {1, 3, 7, 8});  // 16 bytes exactly to the end: fits
  m.put(64, {1, 3, 7, 0});
  m.put(80, {1, 2, 7, 8});
  SideModuleTables tables;
  EXPECT_EQ(tables.installGif(m.view(), 0), kGifRefused);
  EXPECT_EQ(tables.installGif(m.view(), 18), kGifRefused);   // misaligned
  EXPECT_EQ(tables.installGif(m.view(), 244), kGifRefused);  // 12 bytes from the end
  EXPECT_EQ(tables.installGif(m.view(), 64), kGifRefused);   // zero decode word
  EXPECT_EQ(tables.installGif(m.view(), 80), kGifRefused);   // revision 2
  EXPECT_FALSE(tables.gifReady());
  EXPECT_EQ(tables.installGif(m.view(), 240), kGifInstalled);
  EXPECT_EQ(tables.installGif(m.view(), 16), kGifRefused);  // a second install
  EXPECT_EQ(tables.gifTable(), 240u);
}

TEST(SideModuleTables, SkottieInstallLooksOnlyAtTheHeader) {
  Memory m;
  m.put(248, {1, 3});
  m.put(32, {1, 3, 0, 0});
  SideModuleTables tables;
  EXPECT_EQ(tables.installSkottie(m.view(), 252), kSkottieRefused);   // header runs past the end
  EXPECT_EQ(tables.installSkottie(m.view(), 32), kSkottieInstalled);  // zero entries accepted
  EXPECT_EQ(tables.installSkottie(m.view(), 248), kSkottieRefused);
  EXPECT_TRUE(tables.skottieReady());
}

TEST(SideModuleTables, GifRequire) {
  Memory m;
  std::memcpy(&m.bytes[100], "GIF89a", 6);
  std::memcpy(&m.bytes[252], "GIF8", 4);
  const LinearMemory v = m.view();
  EXPECT_EQ(gifRequire(v, 100, 3, false), 0);
  EXPECT_EQ(gifRequire(v, 100, 6, false), 2);
  EXPECT_EQ(gifRequire(v, 100, 6, true), 0);
  EXPECT_EQ(gifRequire(v, 0, 0, false), 0);
  EXPECT_EQ(gifRequire(v, 0, 5, false), 1);
  EXPECT_EQ(gifRequire(v, 252, 4, false), 2);  // ends exactly at the end of memory
  EXPECT_EQ(gifRequire(v, 252, 5, false), 1);
  EXPECT_EQ(gifRequire(v, 257, 0, false), 1);
}

TEST(SideModuleTables, AssetArrays) {
  Memory m;
  std::memcpy(&m.bytes[200], "a.png", 6);
  m.put(16, {200, 200});  // names
  m.put(32, {0, 0});      // datas
  m.put(48, {0, 1});      // sizes: the second asset has no data but a size
  const LinearMemory v = m.view();
  EXPECT_EQ(gifAssetsStatus(v, 0, 0, 0, 0), 0);
  EXPECT_EQ(gifAssetsStatus(v, 1, 16, 32, 48), 0);
  EXPECT_EQ(gifAssetsStatus(v, 2, 16, 32, 48), 1);
  EXPECT_EQ(gifAssetsStatus(v, 1, 18, 32, 48), 1);   // misaligned array
  EXPECT_EQ(gifAssetsStatus(v, 1, 16, 32, 256), 1);  // array past the end
  m.put(80, {100});                                  // datas: one asset at 100
  m.put(64, {156});                                  // size 156 runs exactly to the end of memory
  EXPECT_EQ(gifAssetsStatus(m.view(), 1, 16, 80, 64), 0);
  m.put(64, {157});
  EXPECT_EQ(gifAssetsStatus(m.view(), 1, 16, 80, 64), 1);
  std::memset(&m.bytes[240], 'x', 16);
  m.put(112, {240});
  EXPECT_EQ(gifAssetsStatus(m.view(), 1, 112, 32, 48), 1);  // a name with no zero byte before the end
}

}  // namespace
}  // namespace tarvo::render::media
