/*
 * Copies the surface out as tightly packed RGBA rows, encodes them to PNG in memory, then passes
 * the bytes to the atomic file writer, so a failed encode never touches path.
 */
#include "png_writer.h"

#include <vector>

#include "tarvo/files/atomic_file.h"
#include "tarvo/gfx/png_encoder.h"

namespace tarvo::raster {

bool writePng(const Surface& surface, const std::string& path, std::string* error) {
  std::string scratch;
  // A null error is pointed at a local string, so the failure branches can assign through it
  // without checking.
  if (!error) error = &scratch;
  const size_t stride = size_t(surface.width()) * 4;
  std::vector<uint8_t> rgba(stride * surface.height());
  surface.readPixels(surface.bounds(), PixelFormat::kRGBA8888, rgba.data(), stride);
  auto bytes = ::tarvo::gfx::encodePng(
      {rgba.data(), surface.width(), surface.height(), stride, ::tarvo::gfx::PngPixels::PremultipliedRGBA},
      {6, false, true});
  if (!bytes) {
    *error = "PNG encoding failed";
    return false;
  }
  // The writer hands back its failure text, so a value here means the write failed.
  if (auto failed = writeFileAtomically(
          path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), false)) {
    *error = "cannot write " + path + ": " + *failed;
    return false;
  }
  return true;
}

}  // namespace tarvo::raster
