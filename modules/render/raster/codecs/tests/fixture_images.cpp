/*
 * Builds small GIF, WebP and raw RGBA inputs in memory, so the tests need no image files on disk.
 * The GIF and WebP makers drive the library encoders step by step and pass results through check,
 * which throws and so fails the calling test at the step that broke. Colours are exact palette
 * entries or lossless pixels, which lets tests compare decoded values for equality.
 */
#include "fixture_images.h"

#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <stdexcept>

namespace tarvo::render::codecs::testing {
namespace {

// giflib's write callback. UserData is the vector given to EGifOpen, and returning the full length
// tells giflib the write succeeded.
int appendOutput(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

}  // namespace

std::vector<uint8_t> makeGif(const std::vector<GifFrameSpec>& frames, bool loop) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, appendOutput, &error);
  check(gif != nullptr, "EGifOpen");
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // Selects the GIF89a header, needed for the extension blocks, and has to precede
  // EGifPutScreenDesc, which writes the header.
  EGifSetGifVersion(gif, true);
  check(EGifPutScreenDesc(gif, 4, 4, 2, 0, map) == GIF_OK, "screen");
  if (loop) {
    const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // The loop count is the last two bytes, low byte first, and 0 means forever. Without this
    // extension the animation plays once.
    const GifByteType count[] = {1, 0, 0};
    check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK, "leader");
    check(EGifPutExtensionBlock(gif, sizeof app, app) == GIF_OK, "app");
    check(EGifPutExtensionBlock(gif, sizeof count, count) == GIF_OK, "count");
    check(EGifPutExtensionTrailer(gif) == GIF_OK, "trailer");
  }
  for (const GifFrameSpec& f : frames) {
    // A graphics control extension applies to the image that follows, so it is written before each
    // descriptor. Index 3 is transparent in every frame, so a frame of colour 3 paints nothing.
    GraphicsControlBlock gcb{f.disposal, false, f.delayCs, 3};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK, "gce");
    check(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr) == GIF_OK, "desc");
    std::vector<GifPixelType> row(size_t(f.width), f.colour);
    for (int y = 0; y < f.height; ++y) check(EGifPutLine(gif, row.data(), f.width) == GIF_OK, "line");
  }
  check(EGifCloseFile(gif, &error) == GIF_OK, "close");
  // giflib made its own copy of the map for the screen, so this one is still ours to free.
  GifFreeMapObject(map);
  return out;
}

std::vector<uint8_t> makeAnimatedWebp() {
  WebPAnimEncoderOptions options;
  check(WebPAnimEncoderOptionsInit(&options), "options");
  options.anim_params.loop_count = 2;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(4, 4, &options);
  check(encoder != nullptr, "encoder");
  WebPConfig config;
  check(WebPConfigInit(&config), "config");
  config.lossless = 1;
  std::vector<uint8_t> red(64), second(64);
  for (int i = 0; i < 16; ++i) {
    red[i * 4] = 255;
    red[i * 4 + 3] = 255;
    const int x = i % 4, y = i / 4;
    const bool square = x >= 1 && x <= 2 && y >= 1 && y <= 2;
    second[i * 4] = square ? 0 : 255;
    second[i * 4 + 1] = square ? 255 : 0;
    second[i * 4 + 3] = 255;
  }
  // The encoder takes start times, not durations: frames start at 0 and 80, and the closing null
  // frame at 200 gives the second its 120 ms.
  int timestamp = 0;
  for (auto* pixels : {&red, &second}) {
    WebPPicture picture;
    check(WebPPictureInit(&picture), "picture");
    picture.use_argb = 1;
    picture.width = 4;
    picture.height = 4;
    // The stride is 16 bytes, four pixels of four bytes.
    check(WebPPictureImportRGBA(&picture, pixels->data(), 16), "import");
    check(WebPAnimEncoderAdd(encoder, &picture, timestamp, &config), "add");
    WebPPictureFree(&picture);
    timestamp += pixels == &red ? 80 : 120;
  }
  check(WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr), "end");
  WebPData data;
  WebPDataInit(&data);
  check(WebPAnimEncoderAssemble(encoder, &data), "assemble");
  // Copied out first, because WebPDataClear frees the assembled bytes.
  std::vector<uint8_t> out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

std::vector<uint8_t> gradient(int width, int height) {
  std::vector<uint8_t> px(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = px.data() + (size_t(y) * width + x) * 4;
      // The max avoids dividing by zero for a one-pixel side. At width 17, x = 16 gives 16 × 255 /
      // 16 = 255, so the last column reaches full red.
      p[0] = uint8_t(x * 255 / std::max(1, width - 1));
      p[1] = uint8_t(y * 255 / std::max(1, height - 1));
      p[2] = 128;
      p[3] = 255;
    }
  return px;
}

}  // namespace tarvo::render::codecs::testing
