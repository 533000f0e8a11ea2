// Composite captures: a snapshot of an area of the page web view with every shown embedded
// document drawn in, clipped and masked as on screen, as a PNG data URL.

#include "app/CairoPtr.h"
#include "app/FrameTicks.h"
#include "tarvo/product/webviews/capture_plan.h"
#include "tarvo/product/webviews/web_view_binding.h"
#include "tarvo/product/webviews/web_view_host.h"

#include <string>
#include <vector>

namespace tarvo::webviews {
namespace {

// The texture's pixels as a cairo image (premultiplied ARGB in native byte order).
app::CairoPtr<cairo_surface_t> imageOf(GdkTexture* texture) {
  const int width = gdk_texture_get_width(texture);
  const int height = gdk_texture_get_height(texture);
  auto image = app::CairoPtr<cairo_surface_t>::adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // Cairo wants pending drawing flushed before its pixels are written directly, and mark_dirty
  // afterwards so that it drops what it may have cached. The stride is cairo's own, since rows may
  // be padded beyond four bytes a pixel.
  cairo_surface_flush(image.get());
  gdk_texture_download(texture, cairo_image_surface_get_data(image.get()),
                       static_cast<gsize>(cairo_image_surface_get_stride(image.get())));
  cairo_surface_mark_dirty(image.get());
  return image;
}

// Cairo hands over the PNG in pieces, so each call appends to the string behind `closure`; any
// status but success would stop the writing.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string dataURL(cairo_surface_t* image) {
  std::string png;
  cairo_surface_write_to_png_stream(image, appendBytes, &png);
  app::GUniquePtr<char> base64(g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size()));
  return std::string("data:image/png;base64,") + base64.get();
}

using SnapshotDone = std::function<void(GdkTexture* texture, std::optional<std::string> error)>;

// WebKit's callback carries a single pointer, so `done` moves to the heap and the finish callback
// takes it back into a unique_ptr. The texture is released once `done` returns: a caller that
// needs the pixels longer must copy them, as imageOf does. On failure `done` gets a null texture
// and the error text.
void snapshot(WebKitWebView* view, SnapshotDone done) {
  auto* pending = std::make_unique<SnapshotDone>(std::move(done)).release();
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SnapshotDone> done(static_cast<SnapshotDone*>(data));
        GError* error = nullptr;
        auto texture = app::GObjectPtr<GdkTexture>::adopt(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error));
        std::optional<std::string> failure;
        if (error) {
          failure = error->message;
          g_error_free(error);
        }
        (*done)(texture.get(), failure);
      },
      pending);
}

}  // namespace

// The state of one capture, shared by the callbacks that carry it from step to step. Bindings are
// held weakly, so a view detached while the capture runs is not kept alive by its place in the
// list.
struct TarvoWebViewHost::Composite {
  std::weak_ptr<bool> alive;
  CapturePlan plan;
  HostReply reply;
  app::CairoPtr<cairo_surface_t> bitmap;
  std::vector<std::weak_ptr<WebViewBinding>> bindings;
  std::size_t next = 0;
};

void TarvoWebViewHost::capture(const nlohmann::json& value, HostReply reply) {
  if (!web_) return reply(nullptr, std::string("browser composite capture failed"));
  auto planned = planCapture(value, gtk_widget_get_scale_factor(GTK_WIDGET(web_)));
  if (auto* error = std::get_if<std::string>(&planned)) return reply(nullptr, *error);
  auto job = std::make_shared<Composite>();
  job->alive = alive_;
  job->plan = std::get<CapturePlan>(planned);
  job->reply = std::move(reply);
  // Snapshots show what was presented: wait until the latest geometry reached the screen.
  std::weak_ptr<bool> alive = alive_;
  app::afterFrameTicks(GTK_WIDGET(web_), 2, [this, alive, job] {
    // `alive` is tested before `web_`, because `web_` is a member and may be read only while the
    // host still exists.
    if (alive.expired() || !web_) return job->reply(nullptr, std::string("browser composite capture failed"));
    composite(job);
  });
}

void TarvoWebViewHost::composite(std::shared_ptr<Composite> job) {
  // Read in points when the snapshot is asked for; dividing the texture's width by it gives pixels
  // per point.
  const double pageWidth = gtk_widget_get_width(GTK_WIDGET(web_));
  snapshot(web_, [this, job, pageWidth](GdkTexture* texture, std::optional<std::string> error) {
    if (job->alive.expired()) return job->reply(nullptr, std::string("browser composite capture failed"));
    if (!texture || pageWidth <= 0) return job->reply(nullptr, error.value_or("browser composite capture failed"));
    const CapturePlan& plan = job->plan;
    job->bitmap = app::CairoPtr<cairo_surface_t>::adopt(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, plan.outputWidth, plan.outputHeight));
    auto cr = app::CairoPtr<cairo_t>::adopt(cairo_create(job->bitmap.get()));
    auto page = imageOf(texture);
    // A page point p lands on the output pixel k·(p − area origin).
    const double pagePixelsPerPoint = gdk_texture_get_width(texture) / pageWidth;
    // Example: an 800-point page with a 1600-pixel texture has 2 pixels per point, so with k = 2
    // the scale is 1. With area.x = 100 the shift is -200, and texture pixel 200, which is page
    // point 100, lands on output column 0.
    cairo_translate(cr.get(), -plan.k * plan.area.x, -plan.k * plan.area.y);
    cairo_scale(cr.get(), plan.k / pagePixelsPerPoint, plan.k / pagePixelsPerPoint);
    cairo_set_source_surface(cr.get(), page.get(), 0, 0);
    cairo_paint(cr.get());
    // Documents of other origins stay out: the page sees only its own origin's pixels.
    for (const auto& [id, binding] : bindings_)
      if (binding->shown() && ofPageOrigin(binding->committedURL)) job->bindings.push_back(binding);
    compositeNext(job);
  });
}

// Draws one document per call and comes back from the snapshot callback, so documents are painted
// one after another in list order, later ones over earlier ones. The reply goes out when the list
// is used up.
void TarvoWebViewHost::compositeNext(std::shared_ptr<Composite> job) {
  if (job->alive.expired()) return job->reply(nullptr, std::string("browser composite capture failed"));
  if (job->next >= job->bindings.size()) {
    cairo_surface_flush(job->bitmap.get());
    nlohmann::json result{
        {"dataUrl", dataURL(job->bitmap.get())}, {"originX", job->plan.originX}, {"originY", job->plan.originY}};
    return job->reply(result, std::nullopt);
  }
  // `next` moves on before the binding is checked, so a skipped document is not tried again. The
  // checks repeat those made when the list was built, as a view can be detached, hidden or
  // navigated while earlier snapshots run.
  auto binding = job->bindings[job->next++].lock();
  if (!binding || !binding->document || !binding->shown() || !ofPageOrigin(binding->committedURL))
    return compositeNext(job);
  snapshot(binding->document.get(), [this, job, binding](GdkTexture* texture, std::optional<std::string>) {
    if (job->alive.expired()) return job->reply(nullptr, std::string("browser composite capture failed"));
    // A document whose snapshot fails is left out, and so is one that left the page's origin meanwhile.
    if (texture && binding->geometry && binding->container && ofPageOrigin(binding->committedURL)) {
      const FrameGeometry& geometry = *binding->geometry;
      const CapturePlan& plan = job->plan;
      // A fresh context for each document: clips can only shrink and the transform accumulates, so
      // a shared one would carry both into the next document.
      auto cr = app::CairoPtr<cairo_t>::adopt(cairo_create(job->bitmap.get()));
      const double k = plan.k;
      // The clip is set in output pixels, before any transform. With k = 2, area.x = 10 and clip.x
      // = 30 it starts at column 40.
      cairo_rectangle(cr.get(), k * (geometry.clip.x - plan.area.x), k * (geometry.clip.y - plan.area.y),
                      k * geometry.clip.width, k * geometry.clip.height);
      cairo_clip(cr.get());
      cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
      for (const auto& mask : geometry.masks) {
        cairo_new_path(cr.get());
        appendMaskPath(cr.get(), mask, plan.area.x, plan.area.y, k);
        // Each clip intersects with those before it, so a pixel is painted only if it lies inside
        // the clip rectangle and inside every mask.
        cairo_clip(cr.get());
      }
      auto image = imageOf(texture);
      cairo_translate(cr.get(), k * (geometry.rect.x - plan.area.x), k * (geometry.rect.y - plan.area.y));
      // Stretches the texture to the view's rectangle whatever its pixel size: a 300-point width
      // at k = 2 with a 600-pixel texture gives a scale of 1, with a 300-pixel texture 2.
      cairo_scale(cr.get(), k * geometry.rect.width / gdk_texture_get_width(texture),
                  k * geometry.rect.height / gdk_texture_get_height(texture));
      cairo_set_source_surface(cr.get(), image.get(), 0, 0);
      // Opacity is set on the container, not on the document that was snapshotted, so it has to be
      // applied here.
      cairo_paint_with_alpha(cr.get(), gtk_widget_get_opacity(binding->container.get()));
    }
    compositeNext(job);
  });
}

}  // namespace tarvo::webviews
