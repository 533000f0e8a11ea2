#include "gfx/byte_stream.h"
#include "gfx/command_encoder.h"

#include <gtest/gtest.h>

namespace tarvo::gfx {
namespace {

struct CapturingSink : CommandSink {
    std::vector<std::vector<uint8_t>> buffers;
    uint32_t nextHandle = 7;
    bool submit(const uint8_t* data, size_t size) override {
        buffers.emplace_back(data, data + size);
        return true;
    }
    uint32_t uploadImage(const Image&) override { return nextHandle++; }
};

std::vector<uint32_t> opsOf(const std::vector<uint8_t>& buffer) {
    ByteReader r(buffer.data(), buffer.size());
    EXPECT_EQ(r.u32(), cmd::kMagic);
    EXPECT_EQ(r.u32(), cmd::kVersion);
    r.u32();
    r.u32();
    uint32_t count = r.u32();
    EXPECT_EQ(r.u32(), buffer.size());
    std::vector<uint32_t> ops;
    while (!r.atEnd() && r.ok()) {
        size_t at = r.offset();
        ops.push_back(r.u32());
        uint32_t size = r.u32();
        r.seek(at + size);
    }
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(ops.size(), count);
    return ops;
}

TEST(CommandEncoderTest, MatrixIsSentOnceAndClipsSurviveAFlush) {
    CapturingSink sink;
    RasterCanvas c(100, 100, &sink);
    c.save();
    c.clipRect(Rect::makeLTRB(0, 0, 50, 50));
    c.drawRect(Rect::makeLTRB(1, 1, 5, 5), Paint());
    c.drawRect(Rect::makeLTRB(2, 2, 6, 6), Paint());
    c.drawRect(Rect::makeLTRB(60, 60, 70, 70), Paint());  // outside the clip: never encoded
    ASSERT_TRUE(c.flush());
    c.drawOval(Rect::makeLTRB(1, 1, 5, 5), Paint());
    c.restore();
    ASSERT_TRUE(c.flush());
    ASSERT_EQ(sink.buffers.size(), 2u);
    using O = cmd::Op;
    auto u = [](O o) { return uint32_t(o); };
    EXPECT_EQ(opsOf(sink.buffers[0]), (std::vector<uint32_t>{u(O::kSave), u(O::kSetMatrix), u(O::kClipRect),
                                                             u(O::kDrawRect), u(O::kDrawRect)}));
    // The second buffer re-opens the save and its clip before drawing on.
    EXPECT_EQ(opsOf(sink.buffers[1]), (std::vector<uint32_t>{u(O::kSave), u(O::kSetMatrix), u(O::kClipRect),
                                                             u(O::kSetMatrix), u(O::kDrawOval), u(O::kRestore)}));
}

TEST(CommandEncoderTest, ImagesUploadOnceAndEffectsAreCountedAsSkipped) {
    CapturingSink sink;
    RasterCanvas c(100, 100, &sink);
    Ref<Image> image = Image::makeFromRGBA(1, 1, {1, 2, 3, 255});
    c.drawImage(image.get(), 0, 0);
    c.drawImage(image.get(), 10, 0);
    EXPECT_EQ(image->nativeHandle(), 7u);
    EXPECT_EQ(sink.nextHandle, 8u);
    class SomeFilter final : public ColorFilter {};
    Paint p;
    p.setColorFilter(makeRef<SomeFilter>());
    c.drawRect(Rect::makeWH(10, 10), p);
    EXPECT_EQ(c.skippedDraws(), 1);
    Rect b = Rect::makeWH(10, 10);
    c.saveLayer(&b, nullptr);
    EXPECT_FALSE(c.flush());  // a layer cannot span buffers
    c.restore();
    EXPECT_TRUE(c.flush());
}

}  // namespace
}  // namespace tarvo::gfx
