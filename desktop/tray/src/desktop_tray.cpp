/*
 * Feeds the tray menu from local state and from HTTP requests to the runtime, and carries out the
 * entries the user chooses. A menu about to open triggers an immediate rebuild from current state
 * and then a scan; the scan's list goes to the model, which decides whether to rebuild and which
 * icons to fetch, and each icon that arrives may rebuild the menu again. Callbacks that outlive a
 * call hold weak pointers, so a late answer finds no tray and does nothing. An instance must
 * therefore be owned by a shared_ptr before start() runs.
 */
#include "tarvo/desktop/tray/desktop_tray.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/desktop_runtime.h"
#include "tarvo/desktop/resources.h"
#include "tarvo/desktop/tray/start_at_login.h"
#include "tarvo/product/bridge/desktop_bridge.h"
#include "tarvo/product/state_files.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <filesystem>
#include "json/BoundedJSON.h"

namespace tarvo::tray {
namespace {

using nlohmann::json;
using Action = TrayMenuItem::Action;

// The tray image is published at this size and at twice it (16 and 32 pixels); icons inside the
// menu use this size alone.
constexpr int iconPoints = 16;

// Monotonic, so setting the wall clock neither shortens nor stretches the wait before a failed
// icon is tried again. 2,500,000 microseconds become 2.5.
double nowSeconds() { return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC; }

// ARGB32 in network byte order, as status items publish their icons.
std::optional<IconPixmap> pixmapFromFile(const std::filesystem::path& path, int size) {
  GError* error = nullptr;
  // FALSE drops the aspect ratio, so the result is exactly size × size. A file that cannot be read
  // gives none, and start() then publishes the item without that size.
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_scale(path.c_str(), size, size, FALSE, &error);
  g_clear_error(&error);
  if (!loaded) return std::nullopt;
  // Both branches yield a reference of their own, so `loaded` can be released in either case and
  // `rgba` is released once at the end.
  GdkPixbuf* rgba =
      gdk_pixbuf_get_has_alpha(loaded) ? g_object_ref(loaded) : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  IconPixmap pixmap{gdk_pixbuf_get_width(rgba), gdk_pixbuf_get_height(rgba), {}};
  // Rows may be padded, so each one is found through the stride and not through width × 4.
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  pixmap.argb.reserve(static_cast<std::size_t>(pixmap.width * pixmap.height * 4));
  for (int y = 0; y < pixmap.height; ++y) {
    for (int x = 0; x < pixmap.width; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      // GdkPixbuf stores R, G, B, A and the item needs A, R, G, B: the bytes 10 20 30 FF become FF
      // 10 20 30. Writing single bytes keeps the order the same on every processor.
      pixmap.argb += static_cast<char>(p[3]);
      pixmap.argb += static_cast<char>(p[0]);
      pixmap.argb += static_cast<char>(p[1]);
      pixmap.argb += static_cast<char>(p[2]);
    }
  }
  g_object_unref(rgba);
  return pixmap;
}

// The body as a 16 × 16 PNG when it is an image of 1 byte to 2 MiB; none otherwise.
std::optional<std::string> iconImage(GBytes* body) {
  gsize size = 0;
  const auto* bytes = body ? static_cast<const guchar*>(g_bytes_get_data(body, &size)) : nullptr;
  if (!bytes || size < 1 || size > maximumIconBytes) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Has to come before the first write: the loader ignores a size set once it has read the image's
  // own dimensions.
  gdk_pixbuf_loader_set_size(loader, iconPoints, iconPoints);
  bool ok = gdk_pixbuf_loader_write(loader, bytes, size, nullptr);
  // A loader must be closed before its last reference goes, also after a failed write, so the
  // close stands left of the &&.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  // Belongs to the loader, which is therefore released only after the PNG has been encoded.
  GdkPixbuf* image = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<std::string> png;
  gchar* buffer = nullptr;
  gsize length = 0;
  if (image && gdk_pixbuf_save_to_buffer(image, &buffer, &length, "png", nullptr, nullptr))
    png = std::string(buffer, length);
  g_free(buffer);
  g_object_unref(loader);
  return png;
}

// A reference starting with "/" keeps the base's scheme, host and port and replaces its path; an
// absolute reference replaces the base altogether, which is why loadIcon() checks the resolved
// URL.
std::optional<std::string> resolved(const std::string& base, const std::string& reference) {
  GError* error = nullptr;
  gchar* absolute = g_uri_resolve_relative(base.c_str(), reference.c_str(), G_URI_FLAGS_NONE, &error);
  g_clear_error(&error);
  if (!absolute) return std::nullopt;
  std::string text = absolute;
  g_free(absolute);
  return text;
}

}  // namespace

// The URL sessions: scans wait up to 30 seconds, icons 2; both end with the tray.
struct DesktopTrayItem::Http {
  SoupSession* scans = soup_session_new_with_options("timeout", 30, nullptr);
  SoupSession* icons = soup_session_new_with_options("timeout", 2, nullptr);
  GCancellable* cancellable = g_cancellable_new();
  ~Http() {
    // Requests still running end with a cancelled error. Their callbacks run all the same and free
    // the data handed to them.
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    g_object_unref(scans);
    g_object_unref(icons);
  }
};

std::shared_ptr<DesktopTrayItem> DesktopTrayItem::create(std::function<void()> quit) {
  Services services;
  // Asked anew for each scan and icon, so a runtime that becomes ready later is picked up without
  // telling the tray.
  services.readyURL = [] { return DesktopRuntime::sharedRuntime()->readyURL(); };
  services.startRuntime = [](std::function<void()> ready) {
    // Both results are dropped: scan() asks for the ready URL itself and records a failed scan
    // when there is none.
    DesktopRuntime::sharedRuntime()->start(
        [ready = std::move(ready)](std::optional<std::string>, std::optional<std::string>) { ready(); });
  };
  services.quit = std::move(quit);
  std::error_code error;
  services.executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return create(std::move(services));
}

std::shared_ptr<DesktopTrayItem> DesktopTrayItem::create(Services services) {
  return std::shared_ptr<DesktopTrayItem>(new DesktopTrayItem(std::move(services)));
}

DesktopTrayItem::DesktopTrayItem(Services services) : services_(std::move(services)), http_(std::make_unique<Http>()) {}

// Defined here, where Http is a complete type, as the unique_ptr's deleter requires.
DesktopTrayItem::~DesktopTrayItem() = default;

void DesktopTrayItem::start() {
  model_ = TrayModel{};
  std::vector<IconPixmap> icon;
  if (auto one = pixmapFromFile(resourcePath("trayTemplate.png"), iconPoints)) icon.push_back(std::move(*one));
  if (auto two = pixmapFromFile(resourcePath("trayTemplate@2x.png"), iconPoints * 2)) icon.push_back(std::move(*two));
  // The tray owns item_, which keeps these handlers: a shared pointer in them would form a cycle
  // and the tray would never be destroyed.
  std::weak_ptr<DesktopTrayItem> weak = weak_from_this();
  StatusNotifierItem::Handlers handlers;
  handlers.menuWillOpen = [weak] {
    if (auto self = weak.lock()) {
      // The rebuild happens before the handler returns, so the menu about to open is current; the
      // scan's result follows later as a separate update.
      self->refresh();
      self->scan();
    }
  };
  handlers.chosen = [weak](const TrayMenuItem& item) {
    if (auto self = weak.lock()) self->choose(item);
  };
  item_ = StatusNotifierItem::create("Tarvo", std::move(icon), std::move(handlers));
  // Gives the host a menu at once, before the runtime is ready or a scan has ended.
  refresh();
  if (services_.startRuntime) {
    services_.startRuntime([weak] {
      if (auto self = weak.lock()) self->scan();
    });
  }
}

// The current device wins, then the last one, then the default. A callback that is unset or
// answers none passes the choice on.
std::string DesktopTrayItem::selectedModel() const {
  if (callbacks_.currentDevice) {
    if (auto current = callbacks_.currentDevice()) return *current;
  }
  if (callbacks_.lastDevice) {
    if (auto last = callbacks_.lastDevice()) return *last;
  }
  return callbacks_.defaultDevice ? callbacks_.defaultDevice() : std::string();
}

// Rereads the attached projects and the autostart entry each time, so changes made outside the
// program show at the next rebuild.
void DesktopTrayItem::refresh() {
  TrayMenuInputs inputs;
  inputs.selectedModel = selectedModel();
  if (callbacks_.deviceChoices) {
    if (auto choices = callbacks_.deviceChoices(); choices && choices->is_array()) inputs.deviceChoices = *choices;
  }
  inputs.attachedProjects = attachedProjectsOf(readJSONDictionary(desktopHomePath(attachedProjectsFile)));
  inputs.startAtLogin = startAtLoginEnabled();
  menu_ = model_.menu(inputs);
  // item_ is null without a session bus. Capturing `this` is enough because setMenu() calls the
  // function only while it runs.
  if (item_) item_->setMenu(menu_, [this](const std::string& url) { return model_.loadedIcon(url); });
}

// Each branch reads the item before refresh(), which replaces menu_.
void DesktopTrayItem::choose(const TrayMenuItem& item) {
  switch (item.action) {
    case Action::openWindow:
      if (callbacks_.open) callbacks_.open(item.represented);
      refresh();
      break;
    case Action::chooseDevice:
      if (callbacks_.switchDevice) callbacks_.switchDevice(item.represented);
      refresh();
      break;
    case Action::launch:
      if (callbacks_.launchBundle) callbacks_.launchBundle(item.represented);
      break;
    case Action::toggleLogin:
      // Flips the state found on disk now, not the check mark of a menu that may be older. After a
      // failure the refresh shows the state that really holds.
      if (auto error = setStartAtLogin(!startAtLoginEnabled(), services_.executable))
        std::fprintf(stderr, "[host] start at login failed: %s\n", error->c_str());
      refresh();
      break;
    case Action::quit:
      if (services_.quit) services_.quit();
      break;
    case Action::none: break;
  }
}

void DesktopTrayItem::scan() {
  auto base = services_.readyURL ? services_.readyURL() : std::nullopt;
  auto url = base ? resolved(*base, scanRoute) : std::nullopt;
  if (!url) {
    scanFinished(std::nullopt);
    return;
  }
  SoupMessage* message = soup_message_new("GET", url->c_str());
  if (!message) {
    scanFinished(std::nullopt);
    return;
  }
  // The request owns this pointer until its callback, which runs once whatever the outcome, takes
  // it over.
  auto* weak = new std::weak_ptr<DesktopTrayItem>(weak_from_this());
  soup_session_send_and_read_async(
      http_->scans, message, G_PRIORITY_DEFAULT, http_->cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<DesktopTrayItem>> weak(static_cast<std::weak_ptr<DesktopTrayItem>*>(data));
        GError* error = nullptr;
        GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        // Stays null when the request failed or the body is empty. Null is no array, so these
        // cases end as a failed scan, while an empty array is a successful one.
        json parsed;
        if (body) {
          gsize size = 0;
          const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
          if (size > 0) parsed = tarvo::parseJSON(std::string_view(bytes, size));
          g_bytes_unref(body);
        }
        auto self = weak->lock();
        // A cancelled request means the tray is ending, so it is not recorded as a failed scan.
        if (cancelled || !self) return;
        self->scanFinished(parsed.is_array() ? std::optional<json>(std::move(parsed)) : std::nullopt);
      },
      weak);
  g_object_unref(message);
}

void DesktopTrayItem::scanFinished(const std::optional<json>& list) {
  const bool rebuild = model_.scanFinished(list);
  // The menu is rebuilt before the icons are requested, so new apps appear without waiting for
  // their images.
  if (rebuild) refresh();
  if (list) {
    for (const auto& icon : model_.iconsToLoad()) loadIcon(icon);
  }
}

void DesktopTrayItem::loadIcon(const std::string& url) {
  auto base = services_.readyURL ? services_.readyURL() : std::nullopt;
  auto absolute = base ? resolved(*base, url) : std::nullopt;
  // Scan data comes from dev servers: icons are fetched from this machine only.
  if (!absolute || !loopbackOrigin(*absolute)) return;
  // Tokens need only differ: when a load is refused its number is skipped, so 5 may be followed by
  // 7.
  const std::uint64_t token = nextIconToken_++;
  if (!model_.beginIconLoad(url, token, nowSeconds())) return;
  SoupMessage* message = soup_message_new("GET", absolute->c_str());
  if (!message) {
    // Without this the icon would count as in flight, and later loads of it would be refused.
    model_.iconLoadEnded(url, token, std::nullopt, nowSeconds());
    return;
  }
  struct Load {
    std::weak_ptr<DesktopTrayItem> tray;
    std::string url;
    std::uint64_t token;
  };
  soup_session_send_and_read_async(
      http_->icons, message, G_PRIORITY_DEFAULT, http_->cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Load> load(static_cast<Load*>(data));
        GError* error = nullptr;
        GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        // The status is not looked at: a body that is not an image fails the load.
        auto image = iconImage(body);
        if (body) g_bytes_unref(body);
        auto self = load->tray.lock();
        if (cancelled || !self) return;
        // Recorded under the URL as the scan gave it, not the resolved one, since the menu looks
        // icons up by that text.
        if (self->model_.iconLoadEnded(load->url, load->token, std::move(image), nowSeconds())) self->refresh();
      },
      new Load{weak_from_this(), url, token});
  g_object_unref(message);
}

}  // namespace tarvo::tray
