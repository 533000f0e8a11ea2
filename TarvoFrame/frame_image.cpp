/*
 * Paints a device frame into an ARGB image and saves images as PNG. renderFrame fixes one
 * placement, has the body, screen and button layers drawn separately with it, then stacks them on
 * a single surface. writePng encodes any such surface in memory before a file is touched.
 */
#include "frame_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "layout.h"
#include "rasterizer.h"
#include "tarvo/files/atomic_file.h"

namespace tarvo::frame {

SurfaceHandle renderFrame(const Art& art, const Pose& pose, double viewWidth, double viewHeight, double scale,
                          const std::vector<double>& hover) {
  const double pixelsWide = std::round(viewWidth * scale), pixelsHigh = std::round(viewHeight * scale);
  // Phrased positively so that NaN fails as well. A view 0.2 points wide at scale 2 rounds to 0
  // pixels and is refused; the upper bound keeps the int conversions below in range.
  if (!(pixelsWide >= 1 && pixelsHigh >= 1 && pixelsWide < 1e5 && pixelsHigh < 1e5)) return {};
  std::optional<Placement> placement = nativePlacement(art, pose, viewWidth, viewHeight);
  if (!placement) return {};
  FrameDrawInput view{&art, pose, placement, hover, scale};
  // The default is one zero per button, meaning none is hovered.
  if (view.hover.empty() && pose.buttons) view.hover.assign(pose.buttons->size(), 0.0);

  // Array order is painting order: later layers cover earlier ones.
  std::optional<LayerBitmap> layers[] = {
      renderLayer(bodyLayerRect(pose, art), scale, *placement, [&](cairo_t* cr) { drawBody(cr, view); }),
      renderLayer(screenLayerRect(pose).grownBy(1, 1), scale, *placement, [&](cairo_t* cr) { drawScreen(cr, view); }),
      renderLayer(buttonsBounds(pose, art), scale, *placement, [&](cairo_t* cr) { drawButtons(cr, view); }),
  };

  auto image = SurfaceHandle::adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(pixelsWide), int(pixelsHigh)));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return {};
  auto cr = ContextHandle::adopt(cairo_create(image.get()));
  for (const auto& layer : layers) {
    // A layer may have yielded no bitmap; the others are still composed.
    if (!layer) continue;
    // Layers are aligned to device pixels, so they land on whole pixels here.
    cairo_set_source_surface(cr.get(), layer->surface.get(), std::round(layer->frame.x * scale),
                             std::round(layer->frame.y * scale));
    cairo_paint(cr.get());
  }
  // The context is released before the surface is flushed and handed out, so nothing can draw on
  // it afterwards.
  cr = {};
  cairo_surface_flush(image.get());
  return image;
}

namespace {
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

std::string writePng(cairo_surface_t* image, const std::filesystem::path& file) {
  std::string bytes;
  // An encoding failure returns here, leaving an existing file as it was.
  cairo_status_t status = cairo_surface_write_to_png_stream(image, appendBytes, &bytes);
  if (status != CAIRO_STATUS_SUCCESS) return "cannot write " + file.string() + ": " + cairo_status_to_string(status);
  if (auto error = writeFileAtomically(file, bytes, false)) return *error;
  return {};
}

}  // namespace tarvo::frame
