// The device context on a Dawn device over lavapipe: script textures drawn as images, drawn
// into as surfaces and written back at submission, two-plane YUV images, and device loss.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dawn_session.h"
#include "raster/gpu/gpu_device_context.h"

namespace tarvo::raster::gpu {
namespace {

using webgpu_test::VulkanSession;

// Only the release notices are recorded; each other import returns zero or false or does nothing.
// A test gives makeReleaseNotice() its own number and looks for it in notified. The bridge is
// declared before the image that carries the notice, so it is still alive when that image goes
// away.
struct RecordingBridge : gr::WebGpuImports {
  std::vector<int32_t> notified;
  void releaseHandle(int32_t) override {}
  uint32_t importTexture(int32_t) override { return 0; }
  void releaseTexture(uint32_t) override {}
  int32_t exportDevice(uint32_t) override { return 0; }
  int32_t exportQueue(uint32_t) override { return 0; }
  bool sameObject(int32_t, int32_t) override { return false; }
  void textureImageReleased(int32_t context) override { notified.push_back(context); }
};

// GoogleTest builds a new fixture for each test, so every test opens its own session. That is what
// lets DeviceLossMidFrame destroy its device without touching the others.
class GpuDeviceContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = VulkanSession::open();
    // A fatal failure here skips the test body, but TearDown() still runs, with queue_ null.
    ASSERT_TRUE(session_.device) << session_.error;
    queue_ = wgpuDeviceGetQueue(session_.device.get());
  }
  void TearDown() override {
    // wgpuDeviceGetQueue() returned a reference the fixture owns. It is given back here, before
    // the session_ member is destroyed.
    if (queue_) wgpuQueueRelease(queue_);
  }

  webgpu_test::Texture texture(uint32_t w, uint32_t h, WGPUTextureFormat format) {
    WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
    d.size = {w, h, 1};
    d.format = format;
    // CopyDst is needed by write(), and the other usages let one helper serve textures that are
    // read, sampled and drawn into.
    d.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding |
              WGPUTextureUsage_RenderAttachment;
    return webgpu_test::Texture(wgpuDeviceCreateTexture(session_.device.get(), &d));
  }
  void write(WGPUTexture t, const std::vector<uint8_t>& bytes, uint32_t w, uint32_t h, uint32_t bpp) {
    WGPUTexelCopyTextureInfo dst = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    dst.texture = t;
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    // Rows are tightly packed: wgpuQueueWriteTexture() does not ask for the 256-byte row alignment
    // that buffer copies need. The vector must hold w * h * bpp bytes.
    layout.bytesPerRow = w * bpp;
    layout.rowsPerImage = h;
    WGPUExtent3D size{w, h, 1};
    wgpuQueueWriteTexture(queue_, &dst, bytes.data(), bytes.size(), &layout, &size);
  }

  VulkanSession session_;
  WGPUQueue queue_ = nullptr;
};

TEST_F(GpuDeviceContextTest, TextureImageReadsTheTexturesPixels) {
  auto context = GpuDeviceContext::make(session_.device.get(), queue_);
  ASSERT_TRUE(context);
  auto tex = texture(3, 2, WGPUTextureFormat_RGBA8Unorm);
  // The six colours all differ and are opaque, so a swapped channel, row or column shows up in the
  // comparison.
  const std::vector<uint8_t> known = {255, 0,  0,  255, 0,  255, 0,  255, 0,  0,  255, 255,
                                      10,  20, 30, 255, 40, 50,  60, 255, 70, 80, 90,  255};
  write(tex.get(), known, 3, 2, 4);
  RecordingBridge bridge;
  // Width and height are only checked for being positive: the image takes the texture's size.
  auto image = context->makeImageFromTexture(tex.get(), 18, 1, 1, false, gr::makeReleaseNotice(bridge, 9));
  ASSERT_TRUE(image);
  EXPECT_EQ(3, image->width());
  EXPECT_EQ(2, image->height());
  // Drawn into a raster surface: the surface holds the texture's pixels.
  auto pixels = image->pixels();
  ASSERT_TRUE(pixels);
  auto target = Surface::make(3, 2, PixelFormat::kRGBA8888);
  // Copied row by row, 3 pixels of 4 bytes each, because the surface may space its rows wider than
  // 12 bytes.
  for (int y = 0; y < 2; ++y) std::memcpy(target->row(y), pixels->rgba() + y * 12, 12);
  std::vector<uint8_t> drawn(24);
  ASSERT_TRUE(target->readPixels(target->bounds(), PixelFormat::kRGBA8888, drawn.data(), 12));
  EXPECT_EQ(known, drawn);
  // Read once; read again only after the texture changed.
  EXPECT_EQ(pixels, image->pixels());
  // This write goes to the queue directly, past the context, so markTextureChanged() has to tell
  // it that the pixels it read earlier are stale.
  write(tex.get(), std::vector<uint8_t>(24, 255), 3, 2, 4);
  context->markTextureChanged(tex.get());
  // Byte 1 is the first pixel's green: 0 in the first upload, 255 in the second.
  EXPECT_EQ(255, image->pixels()->rgba()[1]);

  // Refusals: a format the image wrapping does not take, and a colour type that does not fit.
  EXPECT_FALSE(context->makeImageFromTexture(tex.get(), 20, 3, 2, false, nullptr));
  // TextureSurfaceIsWrittenAtSubmission passes the same 23 for a BGRA8 texture and gets an image;
  // here the texture is RGBA8.
  EXPECT_FALSE(context->makeImageFromTexture(tex.get(), 23, 3, 2, false, nullptr));
  EXPECT_TRUE(bridge.notified.empty());
  // The notice follows the image and not its pixels: the local pixels is still held when 9
  // arrives.
  image.reset();
  EXPECT_EQ(std::vector<int32_t>{9}, bridge.notified);
}

TEST_F(GpuDeviceContextTest, TextureSurfaceIsWrittenAtSubmission) {
  auto context = GpuDeviceContext::make(session_.device.get(), queue_);
  auto tex = texture(5, 4, WGPUTextureFormat_BGRA8Unorm);
  auto surface = context->createTextureSurface(tex.get(), 5, 4);
  ASSERT_TRUE(surface);
  // Nothing drawn: submitted, nothing inserted.
  RecordingSubmission empty = context->submitRecording();
  EXPECT_TRUE(empty.submitted);
  EXPECT_EQ(0, empty.insertedRecordings);

  Surface& canvas = surface->surface();
  // The canvas takes the texture's own byte order, so the raw bytes written below are blue, green,
  // red, alpha.
  ASSERT_EQ(PixelFormat::kBGRA8888, canvas.format());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      uint8_t* p = canvas.row(y) + x * 4;
      // Blue grows with x up to 160 and green with y up to 180, so nothing wraps and each pixel
      // has its own colour.
      p[0] = uint8_t(x * 40), p[1] = uint8_t(y * 60), p[2] = 200, p[3] = 255;
    }
  RecordingSubmission sent = context->submitRecording();
  EXPECT_TRUE(sent.submitted);
  EXPECT_EQ(1, sent.insertedRecordings);
  // submitRecording() has run twice by now, but the empty call is not counted.
  EXPECT_EQ(1u, context->stats().stats.recordingSubmissions);
  EXPECT_EQ(1u, context->stats().stats.queueSubmissions);

  // The texture read back (as an image over it) equals the drawing.
  auto image = context->makeImageFromTexture(tex.get(), 23, 5, 4, false, nullptr);
  ASSERT_TRUE(image);
  auto pixels = image->pixels();
  ASSERT_TRUE(pixels);
  std::vector<uint8_t> expected(5 * 4 * 4), got(pixels->rgba(), pixels->rgba() + 80);
  // The image gives RGBA while the canvas holds BGRA, so the canvas is converted on reading, with
  // packed rows of 20 bytes, before the two are compared.
  ASSERT_TRUE(canvas.readPixels(canvas.bounds(), PixelFormat::kRGBA8888, expected.data(), 20));
  EXPECT_EQ(expected, got);

  // Completion is only reported while the device is ticked. The bound makes work that does not
  // finish fail the checks below instead of hanging the test.
  for (int i = 0; i < 200 && !context->checkAsyncWorkCompletion(); ++i) wgpuDeviceTick(session_.device.get());
  EXPECT_EQ(1u, context->stats().stats.submissionsCompleted);
  EXPECT_EQ(1u, context->stats().stats.submissionDepth1);

  // A format the raster layer cannot draw in, and a texture that cannot be written: null.
  auto r16 = texture(2, 2, WGPUTextureFormat_R16Float);
  EXPECT_FALSE(context->createTextureSurface(r16.get(), 2, 2));
  EXPECT_FALSE(context->createTextureSurface(tex.get(), 0, 4));
}

TEST_F(GpuDeviceContextTest, TwoPlaneYuvOfOddSize) {
  auto context = GpuDeviceContext::make(session_.device.get(), queue_);
  const int w = 101, h = 51;
  const ChromaPlaneSize chroma = chromaPlaneSize(w, h);
  // Both sides are odd, so the chroma size rounds up: (101 + 1) / 2 = 51 and (51 + 1) / 2 = 26.
  ASSERT_EQ(51, chroma.width);
  ASSERT_EQ(26, chroma.height);
  auto y = texture(w, h, WGPUTextureFormat_R8Unorm);
  auto uv = texture(chroma.width, chroma.height, WGPUTextureFormat_RG8Unorm);
  // Rows of 101 bytes are not a multiple of 256: the copies are padded and unpadded.
  std::vector<uint8_t> luma(size_t(w) * h), chromaBytes(size_t(chroma.width) * chroma.height * 2);
  // Luma runs from 16, limited-range black, in column 0 to 216 in column 100, so it stays within
  // the limited range.
  for (int i = 0; i < w * h; ++i) luma[i] = uint8_t(16 + (i % w) * 2);
  for (size_t i = 0; i < chromaBytes.size(); i += 2) chromaBytes[i] = 128, chromaBytes[i + 1] = 128;
  // One saturated red chroma sample at the last column of the last row.
  chromaBytes[chromaBytes.size() - 2] = 90, chromaBytes[chromaBytes.size() - 1] = 240;
  write(y.get(), luma, w, h, 1);
  write(uv.get(), chromaBytes, chroma.width, chroma.height, 2);

  RecordingBridge bridge;
  auto image = context->makeImageFromYuvaPlanes(y.get(), uv.get(), w, h, int(YuvColorSpace::Rec601Limited), 0, 0,
                                                gr::makeReleaseNotice(bridge, 4));
  ASSERT_TRUE(image);
  EXPECT_EQ(std::vector<int32_t>{4}, bridge.notified) << "the planes are no longer used once converted";
  ASSERT_EQ(w, image->width());
  ASSERT_EQ(h, image->height());
  // Neutral chroma: grey of the limited-range luma.
  const uint8_t* first = image->rgba();
  EXPECT_EQ(0, first[0]);
  // Column 50 of row 10 has luma 16 + 100 = 116, so the expected grey is 100 / 219 * 255, rounded
  // to 116.
  const uint8_t* mid = image->rgba() + (10 * w + 50) * 4;
  const int grey = int(std::lround((16 + 100 - 16) / 219.0 * 255));
  EXPECT_NEAR(grey, mid[0], 1);
  EXPECT_NEAR(grey, mid[1], 1);
  EXPECT_NEAR(grey, mid[2], 1);
  const uint8_t* corner = image->rgba() + (size_t(h - 1) * w + (w - 1)) * 4;
  // The last pixel's chroma position is (49.75, 24.75), which gives the red sample a weight of
  // 0.75 * 0.75 = 0.5625. By yuvaToRgba()'s arithmetic red then clamps to 255 and green is about
  // 190, just enough for the margin of 60.
  EXPECT_GT(corner[0], corner[1] + 60) << "the last chroma sample reaches the last pixel";
  EXPECT_EQ(255, corner[3]);
  // Refusals: colour space 6, siting 1, a chroma plane of the wrong format.
  EXPECT_FALSE(context->makeImageFromYuvaPlanes(y.get(), uv.get(), w, h, 6, 0, 0, nullptr));
  EXPECT_FALSE(context->makeImageFromYuvaPlanes(y.get(), uv.get(), w, h, 0, 1, 0, nullptr));
  EXPECT_FALSE(context->makeImageFromYuvaPlanes(y.get(), y.get(), w, h, 0, 0, 0, nullptr));
}

TEST_F(GpuDeviceContextTest, DeviceLossMidFrame) {
  auto ledger = std::make_shared<GpuLedger>();
  auto context = GpuDeviceContext::make(session_.device.get(), queue_, ledger);
  auto tex = texture(4, 4, WGPUTextureFormat_RGBA8Unorm);
  auto surface = context->createTextureSurface(tex.get(), 4, 4);
  RecordingBridge bridge;
  auto image = context->makeImageFromTexture(tex.get(), 18, 4, 4, false, gr::makeReleaseNotice(bridge, 5));
  ASSERT_TRUE(surface && image);
  // Checked to be above zero first, so that the zero after destroy() means references were really
  // given back.
  EXPECT_GT(ledger->liveReferences, 0);
  EXPECT_FALSE(context->isDeviceLost());

  surface->surface().row(0)[0] = 255;  // mid-frame: drawn, not yet submitted
  wgpuDeviceDestroy(session_.device.get());
  // The loss is delivered through the instance's events, so it is seen only after they are
  // processed.
  for (int i = 0; i < 100 && !context->isDeviceLost(); ++i) wgpuInstanceProcessEvents(session_.instance.get());
  EXPECT_TRUE(context->isDeviceLost());
  // Submitting twice shows that the failure repeats: each attempt counts in submitFailures and
  // none in recordingSubmissions.
  for (int i = 0; i < 2; ++i) {
    RecordingSubmission r = context->submitRecording();
    EXPECT_FALSE(r.submitted);
    EXPECT_EQ(0, r.insertedRecordings);
  }
  EXPECT_EQ(2u, context->stats().stats.submitFailures);
  EXPECT_EQ(0u, context->stats().stats.recordingSubmissions);
  EXPECT_FALSE(image->pixels()) << "a lost device gives no pixels";

  // The image and the surface are still held here, so destroy() itself must release their Dawn
  // references and send notice 5, without waiting for their owners.
  context->destroy();
  EXPECT_EQ(0, ledger->liveReferences) << "every Dawn reference given back";
  EXPECT_EQ(std::vector<int32_t>{5}, bridge.notified);
  EXPECT_TRUE(context->isDeviceLost());
  EXPECT_FALSE(context->submitRecording().submitted);

  // The instance outlives the lost device: a new device on it works.
  auto again = webgpu_test::requestDevice(session_.instance.get(), session_.adapter.get());
  ASSERT_TRUE(again.device) << again.message;
  WGPUQueue queue = wgpuDeviceGetQueue(again.device.get());
  auto fresh = GpuDeviceContext::make(again.device.get(), queue);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->isDeviceLost());
  // The fixture releases only queue_, so this second queue's reference is given back by hand.
  wgpuQueueRelease(queue);
}

}  // namespace
}  // namespace tarvo::raster::gpu

namespace tarvo::raster::gpu {
namespace {

TEST_F(GpuDeviceContextTest, StatisticsPollingAndPipelineBlobs) {
  auto context = GpuDeviceContext::make(session_.device.get(), queue_);
  context->setResourceCacheMaxBytes(101);
  StatsReport stats = context->getStats();
  // An odd budget shows where the spare byte goes: 101 splits into 50 for the context and 51 for
  // the recorder.
  EXPECT_EQ(50u, stats.contextMaxBudgetedBytes);
  EXPECT_EQ(51u, stats.recorderMaxBudgetedBytes);
  EXPECT_EQ(51u, stats.imageCacheMaxBytes);
  EXPECT_FALSE(stats.deviceLost);

  SubmissionPoll poll = context->pollOutstandingSubmissionDepth();
  EXPECT_FALSE(poll.deviceLost);
  EXPECT_EQ(0u, poll.outstandingDepth);

  context->performDeferredCleanup(0, false);
  // The request is counted even though there was nothing to free.
  EXPECT_EQ(1u, context->getStats().counters.cleanupRequests);
  EXPECT_EQ(0u, context->getStats().counters.cleanupFreedBytes);

  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), context->capturePipelineBlobs());
  const std::vector<uint8_t> empty = {0, 0, 0, 0}, oneKey = {1, 0, 0, 0, 1, 0, 0, 0, 7}, trailing = {0, 0, 0, 0, 9};
  EXPECT_EQ(0, context->warmPipelines(empty.data(), empty.size()));
  // One byte left over after an otherwise accepted blob makes the whole input refused.
  EXPECT_EQ(-1, context->warmPipelines(trailing.data(), trailing.size()));
  EXPECT_EQ(-1, context->warmPipelines(oneKey.data(), oneKey.size()));
  // The bytes warmPipelines() refused with -1 return 0 here, and the refusal shows only in the
  // rejected counter.
  EXPECT_EQ(0, context->precompilePipelines(oneKey.data(), oneKey.size()));
  EXPECT_EQ(1u, context->getStats().counters.precompiledPipelinesRejected);

  context->destroy();
  stats = context->getStats();
  // After destroy() the context reports itself lost although the device was not destroyed, and the
  // blob that gave 0 before now gives -1.
  EXPECT_TRUE(stats.deviceLost);
  EXPECT_EQ(0u, stats.maxBudgetedBytes);
  EXPECT_EQ(-1, context->warmPipelines(empty.data(), empty.size()));
  EXPECT_TRUE(context->pollOutstandingSubmissionDepth().deviceLost);
}

}  // namespace
}  // namespace tarvo::raster::gpu
