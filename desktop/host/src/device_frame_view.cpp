/*
 * Draws a device frame beneath the page and links it to the frame model and to messages from the
 * page. The model decides when to draw and calls back through a set of functions; the pixels are
 * rendered into three layers kept here, which a small GTK widget paints together with a loading
 * spinner. Allocations of the widget report size changes back to the model. Page messages arrive
 * through a script handler and are each answered once, after the model's message handling has
 * decided. The widget points back to this view, so the links are cut before the view goes away.
 */
#include "tarvo/desktop/host/device_frame_view.h"

#include "app/FrameTicks.h"
#include "app/GObjectPtr.h"
#include "frame.h"
#include "frame_view_model.h"
#include "cairo_image_node.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include "json/BoundedJSON.h"

namespace tarvo {
namespace {

// A layer's pixels as a texture, or, for a window drawn by the cairo renderer, as a cairo image
// (see cairo_image_node.h: the cairo renderer would convert the texture on every frame of the
// window, an animation over the screen among them).
struct FrameLayer {
  // Both forms hold the same pixels; appendLayer picks one when drawing.
  app::GObjectPtr<GdkTexture> texture;
  layers::CairoImage image;
  int width = 0, height = 0;  // pixels
  // Where the layer goes, in widget coordinates; its size differs from the pixel size when the
  // backing scale is not 1.
  graphene_rect_t frame{};
  // False leaves the layer out of the snapshot; it turns true only after pixels have been stored.
  bool shown = false;
  // Frees both forms of the pixels. The size and frame keep old values, which nothing draws while
  // `shown` is false.
  void clear() {
    texture = {};
    image = layers::CairoImage();
    shown = false;
  }
};

// The layer as the widget's renderer draws it best.
void appendLayer(GtkWidget* widget, GtkSnapshot* snapshot, const FrameLayer& layer) {
  // The cairo image is used for the cairo renderer, and for any renderer when there is no texture.
  if (layer.image && (layers::drawnWithCairo(widget) || !layer.texture)) {
    GskRenderNode* placed = layers::placedImageNode(layer.image.node(), layer.width, layer.height, layer.frame);
    gtk_snapshot_append_node(snapshot, placed);
    // The snapshot keeps its own reference to the node, so this one is given back.
    gsk_render_node_unref(placed);
  } else if (layer.texture) {
    gtk_snapshot_append_texture(snapshot, layer.texture.get(), &layer.frame);
  }
}

class DeviceFrameView;

// The widget itself: draws the three layers, holds the spinner, follows its allocation.
struct TarvoFrameWidget {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent type.
  GtkWidget parent;
  // Not owned. Null before the view is set up and after it is destroyed, since the overlay may
  // keep the widget alive longer.
  DeviceFrameView* owner;
  std::array<FrameLayer, 3>* layers;  // body, screen, buttons
  GtkWidget* spinner;
  graphene_rect_t spinnerRect;
  // Hidden but still laid out, so that it sees the window's size.
  gboolean hidden;
};

struct TarvoFrameWidgetClass {
  GtkWidgetClass parent;
};

// Defines the type function used to create the widget and the parent class pointer that dispose
// needs, and ties in the init and class init functions below by their names.
G_DEFINE_TYPE(TarvoFrameWidget, tarvo_frame_widget, GTK_TYPE_WIDGET)

void frameWidgetResized(DeviceFrameView* owner);

void tarvo_frame_widget_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* self = reinterpret_cast<TarvoFrameWidget*>(widget);
  // Nothing is painted, not even the spinner, but allocations still go on.
  if (self->hidden) return;
  if (self->layers)
    for (auto& layer : *self->layers)
      if (layer.shown) appendLayer(widget, snapshot, layer);
  // Painted last, so it lies above the three layers, which are drawn in array order from body to
  // buttons.
  if (gtk_widget_get_visible(self->spinner)) gtk_widget_snapshot_child(widget, self->spinner, snapshot);
}

void tarvo_frame_widget_measure(GtkWidget*, GtkOrientation, int, int* minimum, int* natural, int*, int*) {
  // The window's size is the device's, decided by sizing: the frame asks for none.
  *minimum = 0;
  *natural = 0;
}

void tarvo_frame_widget_size_allocate(GtkWidget* widget, int, int, int) {
  auto* self = reinterpret_cast<TarvoFrameWidget*>(widget);
  // Runs before the spinner's rectangle is read, so a rectangle set during this call is used in
  // the same allocation.
  if (self->owner) frameWidgetResized(self->owner);
  const auto& r = self->spinnerRect;
  // Whole pixels, and at least 1 by 1, even for an empty rectangle.
  GtkAllocation allocation{int(r.origin.x), int(r.origin.y), std::max(1, int(r.size.width)),
                           std::max(1, int(r.size.height))};
  gtk_widget_size_allocate(self->spinner, &allocation, -1);
}

void tarvo_frame_widget_dispose(GObject* object) {
  auto* self = reinterpret_cast<TarvoFrameWidget*>(object);
  // The spinner was attached with set_parent, so it has to be detached by hand. Dispose can run
  // more than once; clearing the pointer makes the second run skip this step.
  g_clear_pointer(&self->spinner, gtk_widget_unparent);
  G_OBJECT_CLASS(tarvo_frame_widget_parent_class)->dispose(object);
}

void tarvo_frame_widget_class_init(TarvoFrameWidgetClass* klass) {
  GTK_WIDGET_CLASS(klass)->snapshot = tarvo_frame_widget_snapshot;
  GTK_WIDGET_CLASS(klass)->measure = tarvo_frame_widget_measure;
  GTK_WIDGET_CLASS(klass)->size_allocate = tarvo_frame_widget_size_allocate;
  G_OBJECT_CLASS(klass)->dispose = tarvo_frame_widget_dispose;
}

void tarvo_frame_widget_init(TarvoFrameWidget* self) {
  self->owner = nullptr;
  self->layers = nullptr;
  self->spinnerRect = GRAPHENE_RECT_INIT(0, 0, 1, 1);
  self->hidden = FALSE;
  self->spinner = gtk_spinner_new();
  // Pointer events pass through the spinner as well as through the frame.
  gtk_widget_set_can_target(self->spinner, FALSE);
  gtk_widget_set_visible(self->spinner, FALSE);
  gtk_widget_set_parent(self->spinner, GTK_WIDGET(self));
  // The page does its own hit testing: the frame never takes the pointer.
  gtk_widget_set_can_target(GTK_WIDGET(self), FALSE);
  gtk_widget_set_can_focus(GTK_WIDGET(self), FALSE);
}

// Premultiplied BGRA in memory, as the texture wants it.
app::GObjectPtr<GdkTexture> textureOf(cairo_surface_t* surface) {
  int width = cairo_image_surface_get_width(surface);
  int height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  // Copies the pixels, so the texture does not depend on the surface, which is freed after
  // rendering. The stride is used because rows may be padded.
  GBytes* bytes = g_bytes_new(cairo_image_surface_get_data(surface), size_t(stride) * height);
  auto texture =
      app::GObjectPtr<GdkTexture>::adopt(gdk_memory_texture_new(width, height, GDK_MEMORY_DEFAULT, bytes, stride));
  g_bytes_unref(bytes);
  return texture;
}

// The script is part of the installation and the frame cannot work without it, so a missing, empty
// or non-UTF-8 file ends the process instead of returning an error.
std::string readScript(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty() || !g_utf8_validate(text.str().data(), text.str().size(), nullptr)) {
    std::fprintf(stderr, "[frame] the page script %s is missing or not UTF-8\n", path.c_str());
    std::abort();
  }
  return text.str();
}

// Answers a page message exactly once: a reply dropped unanswered says false.
class PageReply {
 public:
  // Takes a reference of its own, because the answer may come long after the signal handler has
  // returned.
  explicit PageReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  // A copy would share the one reference and could answer and release it a second time.
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  ~PageReply() { answer(false); }
  void answer(bool value) {
    // The pointer is null once an answer has gone out, so later calls, the destructor's among
    // them, do nothing.
    if (!reply_) return;
    JSCContext* context = jsc_context_new();
    JSCValue* result = jsc_value_new_boolean(context, value);
    webkit_script_message_reply_return_value(reply_, result);
    g_object_unref(result);
    g_object_unref(context);
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
  }

 private:
  WebKitScriptMessageReply* reply_;
};

// Owns the layers, the widget and the model, and passes events between them. GTK and WebKit
// callbacks hold plain pointers to this object, so the destructor has to disconnect them.
class DeviceFrameView final : public TarvoDeviceFrame {
 public:
  DeviceFrameView(WebKitUserContentManager* userContent, std::function<nlohmann::json()> state,
                  const std::filesystem::path& scripts)
      : userContent_(app::GObjectPtr<WebKitUserContentManager>::retain(userContent)),
        widget_(app::GObjectPtr<GtkWidget>::retain(GTK_WIDGET(g_object_new(tarvo_frame_widget_get_type(), nullptr)))),
        model_(frame::loadFrameArt(), std::move(state), modelView()),
        messages_(&model_) {
    auto* self = frameWidget();
    // From here on the widget reports its allocations and finds its layers; the destructor sets
    // both back to null.
    self->owner = this;
    self->layers = &layers_;
    gtk_widget_add_css_class(widget_.get(), "tarvo-device-frame");
    // Made on first use and shared by all frames, so the style is added to the display only once.
    static GtkCssProvider* provider = [] {
      // The spinner mark is white on the black placeholder screen, and stays shown, still,
      // when it does not turn (the theme hides a spinner that stops).
      GtkCssProvider* css = gtk_css_provider_new();
      gtk_css_provider_load_from_data(css, ".tarvo-device-frame spinner { color: white; opacity: 1; }", -1);
      if (GdkDisplay* display = gdk_display_get_default())
        gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      return css;
    }();
    (void)provider;
    webkit_user_content_manager_register_script_message_handler_with_reply(userContent, "tarvoFrame", nullptr);
    handler_ = g_signal_connect(
        userContent, "script-message-with-reply-received::tarvoFrame",
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* body, WebKitScriptMessageReply* reply, gpointer data) {
          static_cast<DeviceFrameView*>(data)->received(body, reply);
          // Says the message was taken; the reply itself may follow later.
          return TRUE;
        }),
        this);
    std::string source = readScript(scripts / "frame.js");
    // Injected at document start, into the top frame only, so embedded frames do not run it.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(userContent, script);
    webkit_user_script_unref(script);
  }

  ~DeviceFrameView() override {
    messages_.detach();
    // The tick callback holds a plain pointer to this object and must not outlive it.
    stopHoverLink();
    if (handler_) g_signal_handler_disconnect(userContent_.get(), handler_);
    webkit_user_content_manager_unregister_script_message_handler(userContent_.get(), "tarvoFrame", nullptr);
    auto* self = frameWidget();
    // Cleared before the widget leaves the overlay, so that a layout or redraw on the way, or any
    // time after, does not reach this object.
    self->owner = nullptr;
    self->layers = nullptr;
    if (GtkWidget* parent = gtk_widget_get_parent(widget_.get());
        parent && GTK_IS_OVERLAY(parent) && gtk_overlay_get_child(GTK_OVERLAY(parent)) == widget_.get())
      gtk_overlay_set_child(GTK_OVERLAY(parent), nullptr);
  }

  void attachIn(GtkWidget* view) override {
    // Beneath everything the window shows: the overlay's child; the page goes above it.
    if (GTK_IS_OVERLAY(view)) gtk_overlay_set_child(GTK_OVERLAY(view), widget_.get());
    // Runs even when `view` is no overlay and the widget was not put anywhere.
    model_.nativeLayout();
  }
  void stepAside() override { model_.stepAside(); }
  void contentHeld(double width, double height) override { model_.contentHeld(width, height); }
  void contentReleased() override { model_.contentReleased(); }
  bool onBezel(double x, double y) const override {
    // Nothing counts as bezel while the frame is hidden or while the model has no pose or
    // placement yet.
    if (frameWidget()->hidden || !model_.pose() || !model_.placement()) return false;
    return frame::onBezel(*model_.pose(), *model_.placement(), backingScale(), x, y);
  }

  // Reached on each allocation of the widget, also on those render() asks for to move the spinner.
  // Only a real change of size is passed on, so a redraw does not come back to the model as a
  // resize.
  void resized() {
    int width = gtk_widget_get_width(widget_.get());
    int height = gtk_widget_get_height(widget_.get());
    if (width == lastSize_.first && height == lastSize_.second) return;
    lastSize_ = {width, height};
    model_.resized();
  }

 private:
  TarvoFrameWidget* frameWidget() const { return reinterpret_cast<TarvoFrameWidget*>(widget_.get()); }

  // The functions capture `this` and look at the widget and layers only when called. The model may
  // draw, hide and time things through them without knowing GTK.
  frame::FrameViewModel::View modelView() {
    frame::FrameViewModel::View view;
    view.size = [this] {
      return std::pair{double(gtk_widget_get_width(widget_.get())), double(gtk_widget_get_height(widget_.get()))};
    };
    view.render = [this](bool showScreen) { render(showScreen); };
    view.renderButtons = [this] {
      renderLayer(layers_[2], frame::buttonsBounds(*model_.pose(), model_.art()), frame::drawButtons);
      gtk_widget_queue_draw(widget_.get());
    };
    view.setHidden = [this](bool hidden) {
      // The flag is used instead of GTK's visibility, because an invisible widget would get no
      // allocations.
      frameWidget()->hidden = hidden;
      gtk_widget_queue_draw(widget_.get());
    };
    view.screenShown = [this] { return layers_[1].shown; };
    view.hoverLink = [this](bool running) {
      if (running) startHoverLink();
      else stopHoverLink();
    };
    // Seconds on the monotonic clock, which does not jump when the system time is set; the next
    // one is wall-clock time since 1970.
    view.mediaTime = [] { return double(g_get_monotonic_time()) / 1e6; };
    view.epochSeconds = [] { return double(g_get_real_time()) / 1e6; };
    view.processStartSeconds = processStartSeconds();
    view.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    return view;
  }

  double backingScale() const {
    // Until the widget sits in a window its scale is not known, and 2 is assumed.
    return gtk_widget_get_root(widget_.get()) ? gtk_widget_get_scale_factor(widget_.get()) : 2;
  }

  frame::FrameDrawInput drawInput() const {
    return {&model_.art(), model_.pose(), model_.placement(), model_.hover(), backingScale()};
  }

  // One layer's pixels, device-pixel aligned; a layer that cannot be drawn keeps what it had.
  void renderLayer(FrameLayer& layer, const frame::Rect& rect, void (*paint)(cairo_t*, const frame::FrameDrawInput&)) {
    // Without a placement there is no scale or position to draw with, so the layer stays as it is.
    if (!model_.placement()) return;
    // An empty rectangle means there is nothing to show, so old pixels are removed instead of
    // kept.
    if (rect.isNull()) {
      layer.clear();
      return;
    }
    auto input = drawInput();
    auto bitmap =
        frame::renderLayer(rect, input.backingScale, *model_.placement(), [&](cairo_t* cr) { paint(cr, input); });
    // Checked before the layer is cleared; this is what keeps the earlier pixels when rendering
    // fails.
    if (!bitmap) return;
    cairo_surface_t* surface = bitmap->surface.get();
    // Cairo may still have drawing pending; its pixels may be read directly only after a flush.
    cairo_surface_flush(surface);
    layer.clear();
    layer.width = cairo_image_surface_get_width(surface);
    layer.height = cairo_image_surface_get_height(surface);
    // Both kinds: a cairo image for the cairo renderer, the texture for any other.
    layer.image = layers::CairoImage(cairo_image_surface_get_data(surface), layer.width, layer.height,
                                     cairo_image_surface_get_stride(surface));
    layer.texture = textureOf(surface);
    layer.frame = GRAPHENE_RECT_INIT(float(bitmap->frame.x), float(bitmap->frame.y), float(bitmap->frame.width),
                                     float(bitmap->frame.height));
    layer.shown = true;
  }

  // Draws all layers again for the current pose. The placeholder screen and its spinner are shown
  // only until the page's own content takes over; without a pose nothing changes.
  void render(bool showScreen) {
    if (!model_.pose()) return;
    const auto& pose = *model_.pose();
    renderLayer(layers_[0], frame::bodyLayerRect(pose, model_.art()), frame::drawBody);
    renderLayer(layers_[2], frame::buttonsBounds(pose, model_.art()), frame::drawButtons);
    auto* self = frameWidget();
    if (showScreen) {
      // One unit larger on each side than the screen itself.
      renderLayer(layers_[1], frame::screenLayerRect(pose).grownBy(1, 1), frame::drawScreen);
      double e = model_.placement() ? model_.placement()->scale : 1;
      const auto& screen = layers_[1].frame;
      // The spinner is 36 units wide and sits 10 units above the screen's middle, both scaled. At
      // scale 0.5, with a screen layer at (20, 30) of 200 by 400, the side is 18, x is 20 + 100 -
      // 9 = 111 and y is 30 + 200 - 5 - 9 = 216.
      double side = 36 * e;
      self->spinnerRect = GRAPHENE_RECT_INIT(float(screen.origin.x + screen.size.width / 2 - side / 2),
                                             float(screen.origin.y + screen.size.height / 2 - 10 * e - side / 2),
                                             float(side), float(side));
      gtk_widget_set_visible(self->spinner, TRUE);
      // A turning spinner redraws the window every frame: only while the page loads.
      gtk_spinner_set_spinning(GTK_SPINNER(self->spinner), pageLoading_);
    } else {
      // Frees the placeholder's pixels as well, and lets the model see through `screenShown` that
      // it is gone.
      layers_[1].clear();
      gtk_spinner_stop(GTK_SPINNER(self->spinner));
      gtk_widget_set_visible(self->spinner, FALSE);
    }
    // The spinner moves to its new rectangle only in an allocation; the redraw alone would show
    // the new layers with the spinner in its old place.
    gtk_widget_queue_allocate(widget_.get());
    gtk_widget_queue_draw(widget_.get());
  }

  void received(JSCValue* body, WebKitScriptMessageReply* reply) {
    // Shared, because the callback that holds it must be copyable and a PageReply is not. When the
    // last copy is dropped without an answer, the page hears false.
    auto answer = std::make_shared<PageReply>(reply);
    nlohmann::json parsed = nlohmann::json::object();
    if (body && jsc_value_is_object(body)) {
      app::GUniquePtr<char> json(jsc_value_to_json(body, 0));
      if (json) parsed = tarvo::parseJSON(json.get());
      // A body that is no object or does not parse is passed on as an empty object, so the message
      // handling always gets an object or parsed JSON and the page still gets its answer.
      if (parsed.is_discarded()) parsed = nlohmann::json::object();
    }
    GtkWidget* widget = widget_.get();
    messages_.receive(
        parsed,
        [widget](std::function<void()> then) {
          // The page's next presentation: the window's next frames, on the page's frame clock.
          app::afterFrameTicks(widget, 2, std::move(then));
          return true;
        },
        [answer](bool adopted) { answer->answer(adopted); });
  }

  void pageLoading(bool loading) override {
    // Remembered even while the spinner is hidden, because render() uses it when it shows the
    // spinner again.
    pageLoading_ = loading;
    auto* self = frameWidget();
    if (gtk_widget_get_visible(self->spinner)) gtk_spinner_set_spinning(GTK_SPINNER(self->spinner), loading);
  }

  void startHoverLink() {
    // A non-zero id means the callback is running; a second one would step the hover twice per
    // frame.
    if (hoverTick_) return;
    hoverTick_ = gtk_widget_add_tick_callback(
        widget_.get(),
        +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
          static_cast<DeviceFrameView*>(data)->model_.stepHover();
          // Keeps ticking on each frame until stopHoverLink removes it.
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
  }

  void stopHoverLink() {
    // The id is reset to zero as it is removed, so stopping twice is harmless and a later start
    // works.
    if (hoverTick_) gtk_widget_remove_tick_callback(widget_.get(), std::exchange(hoverTick_, 0));
  }

  app::GObjectPtr<WebKitUserContentManager> userContent_;
  app::GObjectPtr<GtkWidget> widget_;
  // Declared before the model, whose drawing functions write to it.
  std::array<FrameLayer, 3> layers_;
  // Must come before `messages_`, which is given its address on construction.
  frame::FrameViewModel model_;
  frame::FrameMessages messages_;
  gulong handler_ = 0;
  guint hoverTick_ = 0;
  // True at first, so a placeholder drawn before any loading report has a turning spinner.
  bool pageLoading_ = true;
  // No real size matches this, so the first allocation is always reported.
  std::pair<int, int> lastSize_{-1, -1};
};

void frameWidgetResized(DeviceFrameView* owner) { owner->resized(); }

}  // namespace

// Gives the start of this process in seconds since 1970, or 0 when its stat text cannot be split.
// It adds two kernel values: with boot at 1700000000 and a start after 5000 ticks at 100 per
// second, the result is 1700000050.
double processStartSeconds() {
  // Field 22 of /proc/self/stat: start time in clock ticks after boot; "btime" of /proc/stat: boot.
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name in field 2 may itself contain spaces and brackets, so the split is made after
  // the last closing bracket.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long start = 0;
  // Counting starts at 3, because the first word after the bracketed name is the third field.
  for (int index = 3; fields >> field; ++index)
    if (index == 22) {
      start = std::strtoull(field.c_str(), nullptr, 10);
      break;
    }
  std::ifstream boot("/proc/stat");
  std::string key;
  unsigned long long btime = 0;
  // Reads word by word, so the value wanted is the word right after the key.
  while (boot >> key)
    if (key == "btime") {
      boot >> btime;
      break;
    }
  return double(btime) + double(start) / double(sysconf(_SC_CLK_TCK));
}

std::unique_ptr<TarvoDeviceFrame> makeDeviceFrameView(WebKitUserContentManager* userContent,
                                                      std::function<nlohmann::json()> state,
                                                      const std::filesystem::path& scripts) {
  return std::make_unique<DeviceFrameView>(userContent, std::move(state), scripts);
}

}  // namespace tarvo
