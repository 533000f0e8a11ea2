// The codecs behind image bitmaps: libpng, libjpeg-turbo, libwebp and giflib.
#include <algorithm>
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "nodehost/image_bitmap.h"

namespace tarvo::nodehost {
namespace {

// little selects the byte order: the bytes 01 02 read as 0x0201 when it is set and as 0x0102
// otherwise. The caller makes sure that the bytes exist.
uint32_t read16(const uint8_t* p, bool little) { return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; }
uint32_t read32(const uint8_t* p, bool little) {
  // The top byte is widened before its shift, since as a promoted int it could reach the sign bit.
  return little ? p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24
                : uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Source images are held whole while a bitmap is made of them: their header's size is checked
// against the same bound as the bitmap's before anything is allocated.
bool withinBound(uint64_t width, uint64_t height) {
  // Testing the width alone first keeps the 64-bit product from wrapping for the sizes of at most
  // 32 bits that the decoders pass. A zero side is refused.
  return width >= 1 && height >= 1 && width <= kMaximumBitmapPixels && width * height <= kMaximumBitmapPixels;
}

bool decodePNG(const std::vector<uint8_t>& bytes, DecodedImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return false;
  if (!withinBound(png.width, png.height)) {
    png_image_free(&png);
    return false;
  }
  // Asks libpng to convert whatever the file holds to 8-bit straight-alpha RGBA, which fixes the
  // buffer at 4 bytes a pixel.
  png.format = PNG_FORMAT_RGBA;
  image.width = png.width;
  image.height = png.height;
  image.rgba.resize(size_t(png.width) * png.height * 4);
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return false;
  }
  // An eXIf chunk carries the orientation.
  for (size_t at = 8; at + 12 <= bytes.size();) {
    // The walk starts after the 8-byte signature. A chunk takes 12 bytes (length, type, checksum)
    // besides its data, so an IHDR of 13 bytes at 8 puts the next chunk at 33. The loop condition
    // keeps the subtraction below from going under zero.
    uint32_t length = read32(&bytes[at], false);
    if (length > bytes.size() - at - 12) break;
    if (std::memcmp(&bytes[at + 4], "eXIf", 4) == 0) {
      // The chunk holds bare TIFF data, while exifOrientation() expects the Exif prefix in front.
      std::vector<uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
      block.insert(block.end(), bytes.begin() + at + 8, bytes.begin() + at + 8 + length);
      image.orientation = exifOrientation(block.data(), block.size());
      break;
    }
    at += 12 + length;
  }
  return true;
}

// manager must stay the first member: the error handler casts libjpeg's pointer to it back to the
// whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

bool decodeJPEG(const std::vector<uint8_t>& bytes, DecodedImage& image) {
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  // libjpeg expects error_exit not to return, and its default ends the process. The jump goes back
  // to the setjmp below, so no local object with a destructor may be alive between the two.
  error.manager.error_exit = [](j_common_ptr common) { longjmp(reinterpret_cast<JpegError*>(common->err)->jump, 1); };
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // Limits the library's own working memory, apart from the pixel buffer, to the size of the
  // largest allowed RGBA image: 1 GiB with a bound of 2^28 pixels.
  info.mem->max_memory_to_use = long(kMaximumBitmapPixels * 4);
  jpeg_mem_src(&info, bytes.data(), bytes.size());
  // Must come before jpeg_read_header(), which otherwise skips these markers without keeping them.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  if (!withinBound(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // The saved markers belong to the decoder, so they are read before it is destroyed. APP1 can
  // carry other data as well, hence the prefix test.
  for (auto* marker = info.marker_list; marker; marker = marker->next)
    if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 && std::memcmp(marker->data, "Exif\0\0", 6) == 0)
      image.orientation = exifOrientation(marker->data, marker->data_length);
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  image.width = info.output_width;
  image.height = info.output_height;
  image.rgba.resize(size_t(image.width) * image.height * 4);
  // The library advances output_scanline as it delivers rows, and the row pointer follows it.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.rgba.data() + size_t(info.output_scanline) * image.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool decodeWebP(const std::vector<uint8_t>& bytes, DecodedImage& image) {
  int width = 0, height = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height) || !withinBound(width, height)) return false;
  image.width = uint32_t(width);
  image.height = uint32_t(height);
  image.rgba.resize(size_t(width) * height * 4);
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.rgba.data(), image.rgba.size(), width * 4)) return false;
  WebPData data{bytes.data(), bytes.size()};
  if (WebPDemuxer* demuxer = WebPDemux(&data)) {
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demuxer, "EXIF", 1, &chunk)) {
      std::vector<uint8_t> block(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
      // The prefix is added only where the chunk lacks it, so both forms reach exifOrientation()
      // alike. A file whose chunks cannot be read keeps its pixels and orientation 1.
      if (block.size() < 6 || std::memcmp(block.data(), "Exif\0\0", 6) != 0)
        block.insert(block.begin(), {'E', 'x', 'i', 'f', 0, 0});
      image.orientation = exifOrientation(block.data(), block.size());
      WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demuxer);
  }
  return true;
}

// The read position for giflib's input callback; it borrows the bytes, which must outlive the open
// file.
struct GifSource {
  const std::vector<uint8_t>* bytes;
  size_t at;
};

// The first frame's graphic control block, description and colour indices; the rest of the file
// is not read (a slurp of every frame would allocate each before looking at the next).
struct FirstGifFrame {
  GifImageDesc desc{};
  // No colour index is negative, so -1 means that nothing is transparent.
  int transparent = -1;
  std::vector<GifPixelType> indices;
};

bool readFirstGifFrame(GifFileType* gif, FirstGifFrame& frame) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK || type == TERMINATE_RECORD_TYPE) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
      // block[0] is the length of the data that follows it, and a graphic control needs 4 bytes.
      // It comes before its image, so the value is kept until the image record is reached.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) frame.transparent = control.TransparentColor;
      }
      // The remaining sub-blocks must be consumed up to the null that ends them, or the next
      // record would be read from the middle of this extension.
      while (block)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) != GIF_OK) return false;
    frame.desc = gif->Image;
    const int w = frame.desc.Width, h = frame.desc.Height;
    if (!withinBound(uint64_t(std::max(w, 0)), uint64_t(std::max(h, 0)))) return false;
    frame.indices.assign(size_t(w) * h, 0);
    if (frame.desc.Interlace) {
      // Interlaced rows arrive in four passes: for 10 rows these are 0 and 8, then 4, then 2 and
      // 6, then the odd ones. Each is written straight to its final place.
      static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < h; y += kStep[pass])
          if (DGifGetLine(gif, frame.indices.data() + size_t(y) * w, w) != GIF_OK) return false;
    } else {
      for (int y = 0; y < h; ++y)
        if (DGifGetLine(gif, frame.indices.data() + size_t(y) * w, w) != GIF_OK) return false;
    }
    return true;
  }
}

bool decodeGIF(const std::vector<uint8_t>& bytes, DecodedImage& image) {
  if (bytes.size() < 6 || std::memcmp(bytes.data(), "GIF", 3) != 0) return false;
  GifSource source{&bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(
      &source,
      [](GifFileType* file, GifByteType* out, int wanted) -> int {
        auto* from = static_cast<GifSource*>(file->UserData);
        // At the end of the data the count falls short of the request, down to 0, and giflib takes
        // that as a read error.
        size_t count = std::min(size_t(wanted), from->bytes->size() - from->at);
        std::memcpy(out, from->bytes->data() + from->at, count);
        from->at += count;
        return int(count);
      },
      &error);
  if (!gif) return false;
  FirstGifFrame frame;
  bool ok = gif->SWidth > 0 && gif->SHeight > 0 && withinBound(uint64_t(gif->SWidth), uint64_t(gif->SHeight)) &&
            readFirstGifFrame(gif, frame);
  if (ok) {
    // The frame's own colour map comes before the one shared by the file. With neither, the loop
    // below draws nothing and the image stays transparent.
    const ColorMapObject* colours = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    image.width = uint32_t(gif->SWidth);
    image.height = uint32_t(gif->SHeight);
    image.rgba.assign(size_t(image.width) * image.height * 4, 0);
    const auto& desc = frame.desc;
    for (int y = 0; colours && y < desc.Height; ++y)
      for (int x = 0; x < desc.Width; ++x) {
        int index = frame.indices[size_t(y) * desc.Width + x];
        int px = desc.Left + x, py = desc.Top + y;
        // Skipped pixels stay transparent black. An index beyond the colour map would read past
        // its end, and a frame may overhang the screen: at Left 90 on a screen 100 wide, columns
        // from 10 on are dropped.
        if (index == frame.transparent || index >= colours->ColorCount || px >= gif->SWidth || py >= gif->SHeight)
          continue;
        uint8_t* out = &image.rgba[(size_t(py) * image.width + px) * 4];
        out[0] = colours->Colors[index].Red;
        out[1] = colours->Colors[index].Green;
        out[2] = colours->Colors[index].Blue;
        out[3] = 255;
      }
  }
  // Closing frees the colour maps, so it has to follow the copy above.
  DGifCloseFile(gif, &error);
  return ok;
}

}  // namespace

int exifOrientation(const uint8_t* data, size_t size) {
  // 14 bytes are the prefix and the 8-byte TIFF header, so length is at least 8 and the
  // subtraction below cannot wrap.
  if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
  const uint8_t* tiff = data + 6;
  size_t length = size - 6;
  bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  uint32_t ifd = read32(tiff + 4, little);
  if (ifd > length - 2) return 1;
  uint32_t entries = read16(tiff + ifd, little);
  for (uint32_t i = 0; i < entries; ++i) {
    // Offsets count from the TIFF header. With the directory at 8, its entry count is at 8, the
    // first entry at 10 and that entry's value at 18. An entry that crosses the end stops the
    // search.
    size_t entry = ifd + 2 + size_t(i) * 12;
    if (entry + 12 > length) break;
    if (read16(tiff + entry, little) == 0x0112) {
      // A 16-bit value sits in the first two bytes of the 4-byte field in either byte order.
      // Values outside 1 to 8 count as upright, so callers need no range check.
      uint32_t value = read16(tiff + entry + 8, little);
      return value >= 1 && value <= 8 ? int(value) : 1;
    }
  }
  return 1;
}

bool decodeImageFile(const std::vector<uint8_t>& bytes, DecodedImage& image) {
  if (bytes.empty()) return false;
  // The reset matters because the decoders set the orientation only when they find one. The first
  // decoder to succeed ends the chain; after a false return the image may be partly filled and
  // must not be used.
  image = DecodedImage{};
  return decodePNG(bytes, image) || decodeJPEG(bytes, image) || decodeWebP(bytes, image) || decodeGIF(bytes, image);
}

}  // namespace tarvo::nodehost
