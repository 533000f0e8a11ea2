#include "tarvo/desktop/host/host.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/host/menu_bar.h"
#include "tarvo/desktop/host/navigation_policy.h"
#include "tarvo/desktop/host/page_scripts.h"
#include "tarvo/desktop/host/x11_placement.h"
#include "tarvo/desktop/host/x11_window_frame.h"
#include "tarvo/product/state_files.h"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarvo {
namespace {

constexpr int contentWidth = 1400;
constexpr int contentHeight = 900;
constexpr const char* applicationName = "Tarvo";

void addUserScript(WebKitUserContentManager* manager, const char* source, WebKitUserContentInjectedFrames frames) {
  WebKitUserScript* script =
      webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// Device windows show only the device: the window itself has no background.
void makeBackgroundClear(GtkWindow* window) {
  static GtkCssProvider* provider = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "window.tarvo-device { background: transparent; }"
                                    "window.tarvo-device.tarvo-solid { background: rgb(20, 20, 22); }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return css;
  }();
  (void)provider;
  gtk_widget_add_css_class(GTK_WIDGET(window), "tarvo-device");
}

}  // namespace

std::shared_ptr<Host> Host::create(const std::optional<std::string>& url, const std::string& profile, bool ephemeral,
                                   HostParts parts, const DesktopOptions& options, std::filesystem::path resources) {
  std::shared_ptr<Host> host(new Host(options, std::move(resources), std::move(parts)));
  if (!host->build(url, profile, ephemeral)) return nullptr;
  return host;
}

Host::Host(DesktopOptions options, std::filesystem::path resources, HostParts parts)
    : options_(std::move(options)),
      resources_(std::move(resources)),
      parts_(std::move(parts)),
      compositorMode_(options_.compositor) {}

Host::~Host() {
  if (!tornDown_) {
    closed_ = nullptr;  // nobody is left to hear about it
    teardown();
  }
  if (window_) {
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    if (!windowGone_ && !gridMode_) gtk_window_destroy(window_);
  }
}

bool Host::build(const std::optional<std::string>& url, const std::string& profile, bool ephemeral) {
  // Settings, user content and the network session come first: everything below uses them.
  // Capture, eval and serve runs keep nothing on disk.
  settings_ = app::GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  page::TarvoPagePreferences(settings_.get());
  webkit_settings_set_enable_developer_extras(settings_.get(), TRUE);
  userContent_ = app::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  bool privateData = options_.serve || options_.eval || options_.capture || ephemeral;
  session_ = privateData ? app::GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral())
                         : app::GObjectPtr<WebKitNetworkSession>::retain(webkit_network_session_get_default());
  bool withoutModel = (options_.capture || options_.serve) && !options_.product;

  // The device model, which may hand the page its own network session.
  if (!withoutModel && parts_.makeDeviceModel) {
    product_ = parts_.makeDeviceModel({url, profile, ephemeral, userContent_.get(), session_.get(),
                                       !(options_.serve || options_.eval || options_.capture)});
    if (!product_) return false;
    // The model gives the page its website data store: the profile's, or its own ephemeral one.
    if (WebKitNetworkSession* modelSession = product_->networkSession())
      session_ = app::GObjectPtr<WebKitNetworkSession>::retain(modelSession);
  }
  // Grid mode, outside capture and serve runs, when the single-window setting is on; decided
  // before the device frame, which grid cells go without.
  gridMode_ = product_ && product_->gridCellModel() && !options_.capture && !options_.serve && singleWindowSetting();
  if (gridMode_) product_->gridCellModel()->setGrid(true);
  // Every page web view has the rules, with a device model or without: the desktop's schemes
  // answer the launch origin's frames only, in capture and serve runs as well.
  navigationRules_ = std::make_unique<NavigationRules>(userContent_.get());
  if (!product_ && url) modellessLaunchOrigin_ = httpOrigin(*url);
  // Embedded web views of the page.
  if (product_ && parts_.installWebViewHost) parts_.installWebViewHost(userContent_.get());
  // The device frame, and the model's ways to close the window and capture its screen.
  std::weak_ptr<Host> weak = weak_from_this();
  if (product_) {
    auto state = [weak]() -> nlohmann::json {
      auto self = weak.lock();
      return self && self->product_ ? self->product_->deviceState() : nlohmann::json::object();
    };
    if (!gridMode_)
      frame_ = parts_.makeDeviceFrame ? parts_.makeDeviceFrame(userContent_.get(), state) : makeBareDeviceFrame();
    product_->setCloseHost([weak] {
      if (auto self = weak.lock()) self->requestClose();
    });
    product_->setCaptureScreen([weak](bool toClipboard, ScreenshotDone done) {
      auto self = weak.lock();
      if (!self || self->tornDown_) return done(nullptr, std::string("window closed"));
      self->captureScreen(toClipboard, std::move(done));
    });
  }
  // Element full screen and console forwarding.
  webkit_settings_set_enable_fullscreen(settings_.get(), TRUE);
  webkit_user_content_manager_register_script_message_handler(userContent_.get(), "console", nullptr);
  g_signal_connect(userContent_.get(), "script-message-received::console", G_CALLBACK(consoleMessage), this);
  addUserScript(userContent_.get(), consoleForwardingScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);

  // The window and its root view, which the device frame attaches in.
  buildWindow(profile);
  if (frame_) frame_->attachIn(root_.get());

  // Surface layouts and the compositor's page side: user content scripts and handlers, in place
  // before the page web view is made from that user content.
  std::filesystem::path scripts = resources_ / "js";
  if (compositorMode_ != "webkit") {
    webkit_user_content_manager_register_script_message_handler(userContent_.get(), "tarvoSurfaceLayout", nullptr);
    g_signal_connect(userContent_.get(), "script-message-received::tarvoSurfaceLayout",
                     G_CALLBACK(surfaceLayoutMessage), this);
    addUserScript(userContent_.get(), surfaceLayoutScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  }
  if (product_ && parts_.installGeolocationProvider) parts_.installGeolocationProvider(userContent_.get());
  if (compositorMode_ == "native" && parts_.installCompositorTransport)
    parts_.installCompositorTransport(userContent_.get(), scripts);
  if (compositorMode_ == "node") {
    NodeHostConfiguration configuration{userContent_.get()};
    // Capture and serve runs keep no profile: theirs is a fresh private folder of this user,
    // made once (Node starts once per process).
    static const std::string scratchProfile =
        product_ ? std::string() : makePrivateTemporaryFolder("tarvo-node-host-").value_or("").string();
    std::string profileDir = product_ ? desktopHomePath("desktop/node-host").string() : scratchProfile;
    loadNodeHostLibrary().configure(configuration, (resources_ / "node").string(), scripts.string(), profileDir);
  }

  // The page web view and the overlay the compositor's layers go in.
  web_ =
      std::make_unique<DesktopWebView>(PageWebViewConfiguration{userContent_.get(), session_.get(), settings_.get()});
  web_->firstMouse = product_ != nullptr;
  web_->contentHeld = [weak](double width, double height) {
    if (auto self = weak.lock(); self && self->frame_) self->frame_->contentHeld(width, height);
  };
  if (parts_.attachWebViewHost) parts_.attachWebViewHost(web_->get());
  // Above the device frame when the window has one (the overlay's child), else the child itself.
  if (gtk_overlay_get_child(GTK_OVERLAY(root_.get()))) {
    gtk_overlay_add_overlay(GTK_OVERLAY(root_.get()), web_->widget());
    gtk_overlay_set_measure_overlay(GTK_OVERLAY(root_.get()), web_->widget(), TRUE);
  } else {
    gtk_overlay_set_child(GTK_OVERLAY(root_.get()), web_->widget());
  }
  overlay_ = app::GObjectPtr<GtkWidget>::retain(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_widget_set_can_target(overlay_.get(), FALSE);  // every pointer event reaches the page below
  gtk_overlay_add_overlay(GTK_OVERLAY(root_.get()), overlay_.get());
  // The custom frame: its backdrop beneath the device, its strip above the compositor's layers.
  if (product_) product_->installWindowFrame(root_.get());
  if (frame_) offerMenusOnTheBezel();
  connectWebViewSignals();
  webMemory_ = std::make_unique<WebProcessMemoryBound>(web_->get(), dispatch::pageMemoryBoundBytes());

  // The compositor, once the web view and overlay exist, fed with applied layouts and the end of
  // content holds.
  if (compositorMode_ == "node") compositor_ = loadNodeHostLibrary().windowFor(web_->get(), overlay_.get());
  else if (parts_.makeCompositor) compositor_ = parts_.makeCompositor(web_->get(), overlay_.get(), scripts);
  web_->surfaceLayout = [weak](const std::string& layout) {
    if (auto self = weak.lock(); self && self->compositor_) self->compositor_->layout(layout);
  };
  web_->contentReleased = [weak](double dx, double dy) {
    auto self = weak.lock();
    if (!self) return;
    if (self->frame_) self->frame_->contentReleased();
    if (self->compositor_) self->compositor_->settle(dx, dy);
  };

  // The automation harness, before the page loads so its console capture runs first.
  if (options_.serve && parts_.startHarness) parts_.startHarness(shared_from_this());

  // The model gets the web view; the bridge seed goes in before the first load.
  if (product_) {
    product_->setWeb(web_.get());
    product_->setClearData([weak](WebKitWebView* requesting, WebKitWebsiteDataTypes types, const std::string& kind,
                                  std::function<void(std::optional<std::string>)> done) {
      if (auto self = weak.lock()) self->clearData(requesting, types, kind, std::move(done));
      else done(std::string("window closed"));
    });
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(web_->get(), &clear);
  }
  // The launch URL once its seed is in place, or the waiting splash page when no device is
  // drawn meanwhile.
  if (url && product_)
    product_->prepareNavigation([weak, load = *url] {
      if (auto self = weak.lock()) self->loadURL(load);
    });
  else if (url) loadURL(*url);
  else if (product_) product_->prepareNavigation([] {});
  if (!url && !frame_) showSplash(std::nullopt, std::nullopt);
  // Last, the window is shown: a grid cell joins the grid, which shows it as the active cell.
  if (gridMode_) grid_->add(shared_from_this());
  else gtk_window_present(window_);
  if (product_) product_->installMenu();
  return true;
}

void Host::buildWindow(const std::string& profile) {
  (void)profile;  // window frames are kept by the window-state file, not by the toolkit
  if (gridMode_) {
    buildGridCell();
    return;
  }
  window_ = GTK_WINDOW(gtk_window_new());
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  gtk_window_set_default_size(window_, contentWidth, contentHeight);
  gtk_window_set_title(window_, applicationName);
  // A device window has no title bar: the device is all there is of it.
  gtk_window_set_decorated(window_, product_ == nullptr);
  centreWhenShown(window_);
  // A capture run's window stays above everything, on every workspace.
  if (options_.capture) keepAboveOnAllWorkspaces(window_);
  // However the window goes (the user, requestClose, the owner's exit), the controller tears down.
  g_signal_connect(window_, "destroy", G_CALLBACK(windowDestroyed), this);
  page::setWindowShouldClose(window_, [](GtkWindow*) { return true; });
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(+[](GtkWindow* window, GParamSpec*, gpointer self) {
                     auto* host = static_cast<Host*>(self);
                     if (!host->product_) return;
                     if (gtk_window_is_active(window)) host->product_->installMenu();
                     else host->product_->endMousePassthrough();
                   }),
                   this);

  if (product_) {
    g_signal_connect(window_, "realize", G_CALLBACK(windowRealized), this);
    auto resized = +[](GtkWindow*, GParamSpec*, gpointer self) {
      if (auto* host = static_cast<Host*>(self); host->product_) host->product_->positionDevtools();
    };
    g_signal_connect(window_, "notify::default-width", G_CALLBACK(resized), this);
    g_signal_connect(window_, "notify::default-height", G_CALLBACK(resized), this);
  }

  root_ = app::GObjectPtr<GtkWidget>::retain(gtk_overlay_new());
  gtk_widget_set_size_request(root_.get(), -1, -1);
  gtk_window_set_child(window_, root_.get());
  if (product_) {
    makeBackgroundClear(window_);
    product_->setWindow(window_);
    product_->updateWindowSize();
  }
}

void Host::buildGridCell() {
  // The grid's window: its title, size, close, minimising and focus are the grid's.
  grid_ = TarvoGrid::current();
  window_ = grid_->window();
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  root_ = app::GObjectPtr<GtkWidget>::retain(gtk_overlay_new());
  gtk_widget_set_size_request(root_.get(), contentWidth, contentHeight);
  product_->setWindow(window_);
  product_->updateWindowSize();
}

// A secondary click on the device's body, around its screen, shows the application's menus; the
// page keeps every click on its screen.
void Host::offerMenusOnTheBezel() {
  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_SECONDARY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
  g_signal_connect(click, "pressed", G_CALLBACK(+[](GtkGestureClick* gesture, int, double x, double y, gpointer data) {
                     auto* host = static_cast<Host*>(data);
                     if (host->tornDown_ || !host->frame_ || !host->frame_->onBezel(x, y)) return;
                     if (popUpWindowMenu(host->window_, host->root_.get(), x, y))
                       gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
                   }),
                   this);
  gtk_widget_add_controller(root_.get(), GTK_EVENT_CONTROLLER(click));
}

void Host::windowRealized(GtkWidget* window, gpointer self) {
  // Minimising shows as the toplevel surface's state.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  g_signal_connect(surface, "notify::state", G_CALLBACK(+[](GdkToplevel* toplevel, GParamSpec*, gpointer self) {
                     auto* host = static_cast<Host*>(self);
                     bool minimized = gdk_toplevel_get_state(toplevel) & GDK_TOPLEVEL_STATE_MINIMIZED;
                     if (host->product_ && minimized != host->minimized_) {
                       host->minimized_ = minimized;
                       host->product_->setHostVisible(!minimized);
                     }
                   }),
                   self);
  static_cast<Host*>(self)->surface_ = surface;
}

void Host::loadURL(const std::string& url) {
  if (!navigationRules_) {
    webkit_web_view_load_uri(web_->get(), url.c_str());
    return;
  }
  // The rules follow the model's launch origin before a load of it leaves.
  std::weak_ptr<Host> weak = weak_from_this();
  // Without a model every top document may show; the schemes stay the launch URL's.
  const auto scope =
      product_ ? product_->navigationScope() : HostDeviceModel::NavigationScope{true, modellessLaunchOrigin_};
  navigationRules_->follow(scope.anyOrigin, scope.origin, [weak, url] {
    if (auto self = weak.lock(); self && !self->tornDown_ && self->web_)
      webkit_web_view_load_uri(self->web_->get(), url.c_str());
  });
}

void Host::loadRuntimeURL(const std::string& url) {
  if (tornDown_) return;
  if (splashLoading_) {
    pendingRuntimeURL_ = url;
    return;
  }
  if (product_) {
    product_->adoptLaunchURL(url);
    product_->updateWindowSize();
    product_->prepareNavigation([weak = weak_from_this(), url] {
      if (auto self = weak.lock()) self->loadURL(url);
    });
    return;
  }
  modellessLaunchOrigin_ = httpOrigin(url);
  loadURL(url);
}

void Host::showSplash(const std::optional<std::string>& title, const std::optional<std::string>& detail) {
  if (tornDown_) return;
  if (title && frame_) frame_->stepAside();
  splashLoading_ = true;
  loadURL(splashURL(resources_, title, detail));
}

void Host::setOwner(int pid) {
  ownerWatch_.cancel();
  ownerWatch_ = {};
  ownerPid_ = pid;
  if (pid < 2) return;
  if (kill(pid, 0) != 0 && errno == ESRCH) {
    requestClose();
    return;
  }
  std::weak_ptr<Host> weak = weak_from_this();
  ownerWatch_ = dispatch::ProcessWatch(
      pid,
      [weak](const dispatch::ProcessExit&) {
        if (auto self = weak.lock()) self->requestClose();
      },
      false);
  if (!ownerWatch_.valid() && ownerWatch_.error() == ESRCH) requestClose();  // it ended between the check and the watch
}

void Host::requestClose() {
  if (gridMode_) {
    if (auto grid = grid_) grid->remove(shared_from_this());
    return;
  }
  if (!tornDown_ && window_) page::closeWindowIfAllowed(window_);
}

void Host::windowDestroyed(GtkWindow*, gpointer self) {
  auto* host = static_cast<Host*>(self);
  host->windowGone_ = true;
  host->teardown();
}

void Host::teardown() {
  if (tornDown_) return;
  tornDown_ = true;
  auto keepAlive = weak_from_this().lock();  // whoever hears of the close may let go of us
  if (web_) web_->forgetSurfaceLayouts();
  if (compositor_) compositor_->close();
  ownerWatch_.cancel();
  if (product_) product_->close();
  // Later page messages reach nothing.
  g_signal_handlers_disconnect_by_data(userContent_.get(), this);
  for (const char* name : {"console", "tarvoSurfaceLayout", "tarvoDesktop"})
    webkit_user_content_manager_unregister_script_message_handler(userContent_.get(), name, nullptr);
  detachNavigation();
  if (web_) g_signal_handlers_disconnect_by_data(web_->get(), this);
  if (surface_) g_signal_handlers_disconnect_by_data(surface_, this);
  surface_ = nullptr;
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (!windowGone_ && !gridMode_) gtk_window_set_child(window_, nullptr);
  }
  webMemory_.reset();
  web_.reset();
  // The grid let go of this cell (or is closing): the cell lets go of the grid.
  grid_.reset();
  if (closed_) {
    auto closed = std::move(closed_);
    closed_ = nullptr;
    closed();
  }
}

void Host::clearData(WebKitWebView* requesting, WebKitWebsiteDataTypes types, const std::string& kind,
                     std::function<void(std::optional<std::string> error)> done) {
  if (!web_) {
    done(std::string("window closed"));
    return;
  }
  std::weak_ptr<Host> weak = weak_from_this();
  auto clearStore = [weak, requesting, types, done = std::move(done)](std::vector<WebKitWebView*> views,
                                                                      std::optional<std::string> error) mutable {
    if (error) {
      for (auto* view : views) webkit_web_view_reload(view);
      done(error);
      return;
    }
    auto self = weak.lock();
    if (!self || !self->web_) {
      done(std::string("window closed"));
      return;
    }
    struct Clearing {
      std::vector<WebKitWebView*> views;
      WebKitWebView* requesting;
      std::function<void(std::optional<std::string>)> done;
    };
    auto* clearing = new Clearing{std::move(views), requesting, std::move(done)};
    WebKitWebsiteDataManager* manager =
        webkit_network_session_get_website_data_manager(webkit_web_view_get_network_session(self->web_->get()));
    webkit_website_data_manager_clear(
        manager, types, 0, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Clearing> finished(static_cast<Clearing*>(data));
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
          for (auto* view : finished->views)
            if (view != finished->requesting) webkit_web_view_reload(view);
          finished->done(std::nullopt);
        },
        clearing);
  };
  if (compositorMode_ == "node") loadNodeHostLibrary().clearProfile(web_->get(), kind, std::move(clearStore));
  else clearStore({}, std::nullopt);
}

WindowFrame Host::frame() const {
  int width = 0;
  int height = 0;
  if (window_) gtk_window_get_default_size(window_, &width, &height);
  auto frame = x11WindowFrame(window_);
  // Until the window system has sized the new window, its surface is 1 by 1: it opens with the
  // size it asked for.
  if (frame && frame->width > 1 && frame->height > 1) return *frame;
  return {frame ? frame->x : 0, frame ? frame->y : 0, double(width), double(height)};
}

void Host::setFrame(const WindowFrame& frame) {
  if (hasWindow()) setX11WindowFrame(window_, frame);
}

void Host::placeBesideOthers(const std::function<WindowFrame(const WindowFrame& sized)>& place) {
  if (!hasWindow()) return;
  // The device model sizes the window: it places the window once the size is the device's.
  if (product_ && product_->placeInsteadOfRestoring(place)) return;
  setFrame(place(frame()));
}

WindowFrame Host::screenVisibleFrame() const { return x11ScreenVisibleFrame(window_).value_or(WindowFrame{}); }

void Host::showWindow() {
  if (gridMode_ && grid_ && !tornDown_) grid_->activate(shared_from_this(), true);
  else if (hasWindow()) gtk_window_present(window_);
}

std::optional<std::string> Host::currentURL() const {
  const char* uri = web_ ? webkit_web_view_get_uri(web_->get()) : nullptr;
  return uri ? std::optional<std::string>(uri) : std::nullopt;
}

bool Host::grantsDevicePermission() const {
  auto url = currentURL();
  return product_ && url && product_->allowsNavigation(*url);
}

}  // namespace tarvo
