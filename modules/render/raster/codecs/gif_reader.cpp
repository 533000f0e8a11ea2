/*
 * Parses GIF bytes into frames of colour indices with giflib, then paints those frames onto an
 * RGBA canvas on request. The parser walks the records in file order, holds a graphic control
 * block until the next image takes it, and keeps the frames it has when a record fails.
 * Compositing works from the parsed result alone and starts on a transparent canvas each time, so
 * a later frame costs the painting of those before it.
 */
#include "codecs/gif_reader.h"

#include <gif_lib.h>

#include <cstring>
#include <new>

#include "codecs/decoded_image.h"

namespace tarvo::render::codecs {
namespace {

// Holds the read position; giflib keeps a pointer to it, so it must outlive the GifHandle.
struct ByteReader {
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

// A count below `length` is how giflib learns that the data has ended.
int readInput(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<ByteReader*>(gif->UserData);
  size_t n = std::min(size_t(length), reader->bytes.size() - reader->at);
  std::memcpy(out, reader->bytes.data() + reader->at, n);
  reader->at += n;
  return int(n);
}

// Owns the giflib handle; a copy would close it twice.
class GifHandle {
 public:
  explicit GifHandle(ByteReader& reader) {
    int error = 0;
    gif_ = DGifOpen(&reader, readInput, &error);
  }
  ~GifHandle() {
    int error = 0;
    if (gif_) DGifCloseFile(gif_, &error);
  }
  GifHandle(const GifHandle&) = delete;
  GifHandle& operator=(const GifHandle&) = delete;
  GifFileType* get() const { return gif_; }

 private:
  GifFileType* gif_ = nullptr;
};

// A null map adds nothing, which leaves a frame's palette empty for readGif to fill from the
// global one.
void copyPalette(const ColorMapObject* map, std::vector<uint8_t>& out) {
  if (map == nullptr) return;
  for (int i = 0; i < map->ColorCount; ++i) {
    out.push_back(map->Colors[i].Red);
    out.push_back(map->Colors[i].Green);
    out.push_back(map->Colors[i].Blue);
  }
}

// Extensions: the graphic control block of the next frame and the NETSCAPE loop count.
bool readExtension(GifFileType* gif, GifFile& file, GraphicsControlBlock& pending, bool& hasPending) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
  bool netscape = false;
  bool first = true;
  while (block != nullptr) {
    // block[0] is the sub-block's length and the payload starts at block[1].
    if (code == GRAPHICS_EXT_FUNC_CODE && first && block[0] >= 4) {
      DGifExtensionToGCB(block[0], block + 1, &pending);
      hasPending = true;
    } else if (code == APPLICATION_EXT_FUNC_CODE && first) {
      netscape = block[0] == 11 && std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
    } else if (netscape && block[0] >= 3 && block[1] == 1) {
      // The count is little-endian: a sub-block of bytes 3, 1, 5, 0 gives 5.
      file.loopCount = block[2] | block[3] << 8;
    }
    first = false;
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

// Reads one frame's rows; false when the data ends (or breaks) inside it.
bool readFrame(GifFileType* gif, GifFrame& frame) {
  const int w = frame.width, h = frame.height;
  frame.indices.assign(size_t(w) * h, 0);
  frame.rowReceived.assign(size_t(h), 0);
  auto readRow = [&](int y) {
    if (DGifGetLine(gif, frame.indices.data() + size_t(y) * w, w) != GIF_OK) return false;
    frame.rowReceived[size_t(y)] = 1;
    return true;
  };
  if (gif->Image.Interlace) {
    // Interlaced rows arrive in four passes: a height of 10 gives 0 8, then 4, then 2 6, then 1 3
    // 5 7 9.
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < h; y += kStep[pass])
        if (!readRow(y)) return false;
  } else {
    for (int y = 0; y < h; ++y)
      if (!readRow(y)) return false;
  }
  return true;
}

}  // namespace

std::optional<GifFile> readGif(std::span<const uint8_t> bytes) try {
  ByteReader reader{bytes};
  GifHandle handle(reader);
  GifFileType* gif = handle.get();
  if (gif == nullptr || !fitsDecodeBound(gif->SWidth, gif->SHeight)) return std::nullopt;
  // The canvas and every frame's colour indices are counted against the bound, each frame
  // before its rows are allocated.
  uint64_t held = uint64_t(gif->SWidth) * uint64_t(gif->SHeight) * 4;
  GifFile file;
  file.width = gif->SWidth;
  file.height = gif->SHeight;
  std::vector<uint8_t> globalPalette;
  copyPalette(gif->SColorMap, globalPalette);
  GraphicsControlBlock pending{};
  bool hasPending = false;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    // A failed read ends the loop but keeps the frames so far, with `terminated` left false.
    if (DGifGetRecordType(gif, &type) != GIF_OK) break;
    if (type == TERMINATE_RECORD_TYPE) {
      file.terminated = true;
      break;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      if (!readExtension(gif, file, pending, hasPending)) break;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) != GIF_OK) break;
    GifFrame frame;
    frame.left = gif->Image.Left;
    frame.top = gif->Image.Top;
    frame.width = gif->Image.Width;
    frame.height = gif->Image.Height;
    if (hasPending) {
      // Delays come in hundredths of a second, so 7 becomes 70 ms.
      frame.delayMs = pending.DelayTime * 10;
      frame.disposal = pending.DisposalMode;
      frame.transparent = pending.TransparentColor;
    }
    // A control block applies to one image; a following image without its own keeps the GifFrame
    // defaults.
    hasPending = false;
    copyPalette(gif->Image.ColorMap, frame.palette);
    if (frame.palette.empty()) frame.palette = globalPalette;
    if (frame.width <= 0 || frame.height <= 0) break;
    // One byte per index and one flag per row: a 640 × 480 frame adds 307,680.
    held += uint64_t(frame.width) * uint64_t(frame.height) + uint64_t(frame.height);
    if (held > kMaxDecodedBytes) return std::nullopt;
    frame.complete = readFrame(gif, frame);
    file.frames.push_back(std::move(frame));
    // The incomplete frame is kept for its received rows, but giflib's stream now stands inside
    // it, so reading stops.
    if (!file.frames.back().complete) break;
  }
  return file;
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

std::vector<uint8_t> compositeGifFrame(const GifFile& gif, int index) try {
  const int W = gif.width, H = gif.height;
  std::vector<uint8_t> canvas(size_t(W) * H * 4, 0), saved;
  // Frames may reach past the canvas; only pixels inside it are visited.
  auto clip = [&](const GifFrame& f, auto&& visit) {
    for (int y = 0; y < f.height; ++y) {
      const int cy = f.top + y;
      if (cy < 0 || cy >= H) continue;
      for (int x = 0; x < f.width; ++x) {
        const int cx = f.left + x;
        if (cx >= 0 && cx < W) visit(x, y, canvas.data() + (size_t(cy) * W + cx) * 4);
      }
    }
  };
  for (int k = 0; k <= index && k < int(gif.frames.size()); ++k) {
    const GifFrame& f = gif.frames[size_t(k)];
    // The copy must precede drawing, as it is what disposal puts back.
    if (f.disposal == DISPOSE_PREVIOUS) saved = canvas;
    clip(f, [&](int x, int y, uint8_t* px) {
      if (!f.rowReceived[size_t(y)]) return;
      const int i = f.indices[size_t(y) * f.width + x];
      if (i == f.transparent) return;
      // With four colours (12 bytes) index 3 passes as 11 < 12; index 4 is drawn opaque black.
      if (size_t(i) * 3 + 2 < f.palette.size()) {
        std::memcpy(px, f.palette.data() + size_t(i) * 3, 3);
      } else {
        px[0] = px[1] = px[2] = 0;
      }
      px[3] = 255;
    });
    // Disposal prepares the canvas for the following frame, so the requested frame's own is not
    // applied.
    if (k == index) break;
    if (f.disposal == DISPOSE_BACKGROUND) clip(f, [](int, int, uint8_t* px) { std::memset(px, 0, 4); });
    else if (f.disposal == DISPOSE_PREVIOUS && !saved.empty()) canvas = saved;
  }
  return canvas;
} catch (const std::bad_alloc&) {
  return {};
}

}  // namespace tarvo::render::codecs
