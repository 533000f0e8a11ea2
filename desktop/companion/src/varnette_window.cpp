/*
 * Runs the companion window: a GTK window around one WebKit view that loads the companion URL,
 * with its own menu, hover buttons and PNG capture. open() creates the object and build() wires
 * it, connecting signal handlers before the first load starts. Static callbacks get the object
 * back through their data pointer and pass events to its methods. A capture waits for both its
 * delay and a committed document, and its outcomes meet in finishCapture(), which calls the caller
 * back once. Closing goes through windowWillClose(), which detaches the handlers before the view
 * is released.
 */
#include "tarvo/desktop/companion/varnette_window.h"

#include "tarvo/capture/png_file.h"
#include "tarvo/capture/widget_render.h"
#include "tarvo/desktop/host/open_external_url.h"
#include "tarvo/desktop/host/x11_placement.h"
#include "tarvo/page/page_dialogs.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tarvo {
namespace {

// The hover corner that reveals the window buttons.
constexpr int buttonCornerWidth = 84;
constexpr int buttonCornerHeight = 32;

// A file that cannot be opened gives an empty string, not an error, which is what lets build() go
// on without the companion script. Binary mode keeps the bytes as they are on disk.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The URL-loading error code the error page's wording follows; 0 for errors outside it.
int urlLoadingCode(const GError* error) {
  if (!error) return 0;
  // Cancellation is looked for first and across three error domains, because callers treat it as
  // no failure at all: no error page, and a pending capture keeps waiting.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return varnette_error::cancelled;
  // For resolver and TLS errors the domain alone decides, whatever the code inside it.
  if (error->domain == G_RESOLVER_ERROR) return varnette_error::cannotFindHost;
  if (error->domain == G_TLS_ERROR) return varnette_error::serverCertificateUntrusted;
  // I/O errors are told apart by code. Unreachable host, unreachable network and closed connection
  // share one result; an unlisted code gives 0, for which varnetteErrorPage() has no page.
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return varnette_error::cannotConnectToHost;
      case G_IO_ERROR_TIMED_OUT: return varnette_error::timedOut;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_CONNECTION_CLOSED: return varnette_error::connectionLost;
      default: return 0;
    }
  }
  return 0;
}

// The flags are a bit set and one reason is shown, so the order of the tests is the priority: a
// certificate that is both expired and from an unknown authority is reported as the authority
// problem.
std::string certificateReason(GTlsCertificateFlags flags) {
  if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) return "The certificate was not issued by a trusted authority";
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return "The certificate does not match this server";
  if (flags & G_TLS_CERTIFICATE_EXPIRED) return "The certificate has expired";
  if (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED) return "The certificate is not valid yet";
  return "The certificate for this server is invalid";
}

// The action text is the link to menuChosen(), which compares it literally. A name spelled
// differently on the two sides leaves an item that does nothing.
MenuNode item(const char* title, const char* action, std::optional<MenuAccelerator> accelerator = std::nullopt) {
  MenuNode node;
  node.title = title;
  node.action = action;
  node.accelerator = std::move(accelerator);
  return node;
}

// The first flag is set for every shortcut made here, so callers choose just shift and alt:
// key("z", true) adds shift to the plain "z" of Undo, and key("i", false, true) adds alt without
// shift.
MenuAccelerator key(const char* key, bool shift = false, bool alt = false) {
  return MenuAccelerator{true, shift, alt, key};
}

MenuNode separator() {
  MenuNode node;
  node.separator = true;
  return node;
}

// The node gets no action, so menuChosen() returns at once if it is handed one. An empty list, as
// for Services, still makes a submenu.
MenuNode submenu(const char* title, std::vector<MenuNode> items) {
  MenuNode node;
  node.title = title;
  node.hasSubmenu = true;
  node.items = std::move(items);
  return node;
}

// The companion window's own application menu; Command is Control here.
MenuNode varnetteMenu() {
  MenuNode root;
  root.hasSubmenu = true;
  root.items = {
      submenu("Varnette",
              {item("About Varnette", "about"), separator(), submenu("Services", {}), separator(),
               item("Hide Varnette", "hide", key("h")), item("Hide Others", "hide-others", key("h", false, true)),
               item("Show All", "unhide"), separator(), item("Quit Varnette", "quit", key("q"))}),
      submenu("Edit", {item("Undo", "undo", key("z")), item("Redo", "redo", key("z", true)), separator(),
                       item("Cut", "cut", key("x")), item("Copy", "copy", key("c")), item("Paste", "paste", key("v")),
                       item("Select All", "select-all", key("a"))}),
      submenu("View", {item("Reload", "reload", key("r")), item("Force Reload", "reload-from-origin", key("r", true)),
                       item("Toggle Developer Tools", "toggle-devtools", key("i", false, true)), separator(),
                       item("Toggle Full Screen", "toggle-full-screen", key("f"))}),
      submenu("Window", {item("Minimize", "minimize", key("m")), item("Zoom", "zoom"), separator(),
                         item("Bring All to Front", "bring-all-to-front")}),
  };
  return root;
}

}  // namespace

// build() runs after the shared pointer owns the object because installMenu() calls
// weak_from_this(). Called from the constructor, that would give an empty pointer and the menu
// items would do nothing.
std::shared_ptr<VarnetteWindow> VarnetteWindow::open(Setup setup) {
  std::shared_ptr<VarnetteWindow> window(new VarnetteWindow(std::move(setup)));
  window->build();
  return window;
}

// url_ is computed from the member setup_, since the parameter has been moved from by then. This
// needs setup_ to be declared before url_ in the class.
VarnetteWindow::VarnetteWindow(Setup setup) : setup_(std::move(setup)), url_(varnetteURL(setup_.environment)) {}

VarnetteWindow::~VarnetteWindow() {
  // Both callbacks are dropped first, so destroying the object calls neither of them; the owner
  // hears of a close when the window closes, not when the object goes.
  closed_ = nullptr;
  captureCompletion_ = nullptr;
  windowWillClose();
  if (window_) {
    // window_ is null here if GTK has already finalized the window. Otherwise the weak pointer is
    // removed before the destroy, so that GTK does not write to a member of an object that is
    // going away.
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    gtk_window_destroy(window_);
  }
}

void VarnetteWindow::build() {
  // 1-4: the window, its size from the first screen, no title bar, buttons hidden.
  page::PageRect visible = page::screenVisibleFrame(nullptr);
  // The content size follows the visible frame: 1280 by 800 gives 1240 by 760, and large screens
  // stop at 1400 by 850.
  auto [width, height] = varnetteContentSize(visible.width, visible.height);
  window_ = GTK_WINDOW(gtk_window_new());
  // Makes GTK set window_ to null when the window is finalized, which is why the methods test
  // window_ before they use it.
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  gtk_window_set_title(window_, varnetteWindowTitle(setup_.environment).c_str());
  gtk_window_set_default_size(window_, width, height);
  gtk_widget_set_size_request(GTK_WIDGET(window_), 640, 480);
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_visible(titlebar, FALSE);
  gtk_window_set_titlebar(window_, titlebar);  // the content reaches the top edge
  centreWhenShown(window_);
  g_signal_connect(window_, "close-request", G_CALLBACK(closeRequested), this);

  // 5: the configuration with the seed and the page's handler.
  settings_ = app::GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  page::TarvoPagePreferences(settings_.get());
  webkit_settings_set_enable_fullscreen(settings_.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings_.get(), TRUE);
  userContent_ = app::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // A missing companion script still leaves the seed.
  std::string seed = varnetteSeedScript(setup_.version, fileText(setup_.resources / "js" / "varnette.js"));
  // Injected at document start, so the seed exists before the page's own scripts run, and in the
  // top frame alone, so embedded frames do not get it.
  WebKitUserScript* script = webkit_user_script_new(seed.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(userContent_.get(), script);
  // The content manager holds its own reference to the script; this drops the one from creation.
  webkit_user_script_unref(script);
  // The handler name appears three times and must agree: here, in the signal detail after "::"
  // below, and where windowWillClose() unregisters it.
  webkit_user_content_manager_register_script_message_handler(userContent_.get(), "tarvoVarnette", nullptr);
  g_signal_connect(userContent_.get(), "script-message-received::tarvoVarnette", G_CALLBACK(messageReceived), this);

  // 6-7: the page web view filling the window, the button corner above it.
  web_ = std::make_unique<DesktopWebView>(PageWebViewConfiguration{userContent_.get(), nullptr, settings_.get()});
  WebKitWebView* view = web_->get();
  GdkRGBA clear{0, 0, 0, 0};
  // With a fully transparent view background, the window shows through wherever the page paints
  // nothing.
  webkit_web_view_set_background_color(view, &clear);
  GtkWidget* root = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(root), web_->widget());
  // The member keeps its own reference, so the pointer stays valid after windowWillClose() has
  // dropped the widget tree.
  buttons_ = app::GObjectPtr<GtkWidget>::retain(gtk_window_controls_new(GTK_PACK_START));
  // Names before the colon belong to the start side, matching GTK_PACK_START. A fixed layout keeps
  // the desktop's own setting from moving the buttons to the end side, where this widget would
  // show none.
  gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(buttons_.get()), "close,minimize,maximize:");
  gtk_widget_set_visible(buttons_.get(), FALSE);
  GtkWidget* corner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  // Start alignment on both axes shrinks the box to its contents in the top left corner, so it
  // does not lie across the page.
  gtk_widget_set_halign(corner, GTK_ALIGN_START);
  gtk_widget_set_valign(corner, GTK_ALIGN_START);
  gtk_box_append(GTK_BOX(corner), buttons_.get());
  gtk_overlay_add_overlay(GTK_OVERLAY(root), corner);
  // The pointer over the corner shows the buttons, anywhere else hides them. Watched before the
  // page sees the motion (the page keeps its own).
  GtkEventController* hover = gtk_event_controller_motion_new();
  gtk_event_controller_set_propagation_phase(hover, GTK_PHASE_CAPTURE);
  g_signal_connect(
      hover, "motion", G_CALLBACK(+[](GtkEventControllerMotion*, double x, double y, gpointer self) {
        // The right and bottom limits are exclusive: x runs up to but not including 84 and y up to
        // but not including 32. A pointer at (80, 28) shows the buttons and one at (90, 16) hides
        // them.
        static_cast<VarnetteWindow*>(self)->hover(x >= 0 && x < buttonCornerWidth && y >= 0 && y < buttonCornerHeight);
      }),
      this);
  // Entering is handled like motion, so a pointer that arrives directly in the corner shows the
  // buttons without having to move again.
  g_signal_connect(
      hover, "enter", G_CALLBACK(+[](GtkEventControllerMotion*, double x, double y, gpointer self) {
        static_cast<VarnetteWindow*>(self)->hover(x >= 0 && x < buttonCornerWidth && y >= 0 && y < buttonCornerHeight);
      }),
      this);
  g_signal_connect_swapped(hover, "leave", G_CALLBACK(+[](VarnetteWindow* self) { self->hover(false); }), this);
  gtk_widget_add_controller(root, hover);
  gtk_window_set_child(window_, root);

  g_signal_connect(view, "notify::title", G_CALLBACK(titleChanged), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(loadFailed), this);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(loadFailedWithTLSErrors), this);
  g_signal_connect(view, "create", G_CALLBACK(createWebView), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(permissionRequest), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(webProcessTerminated), this);
  page::runPageDialogs(view);

  // 8: the last left press inside the window, for the page's window drags.
  GtkGesture* press = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), GDK_BUTTON_PRIMARY);
  // The capture phase lets the window record the press before the web view below it handles the
  // click.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
  g_signal_connect(press, "pressed", G_CALLBACK(pressed), this);
  // Adding the controller hands it to the widget, so this pointer does not own it.
  // windowWillClose() uses it to remove the controller and then sets it to null.
  pressMonitor_ = GTK_EVENT_CONTROLLER(press);
  gtk_widget_add_controller(GTK_WIDGET(window_), pressMonitor_);

  // 9: load, show, focus, menus.
  webkit_web_view_load_uri(view, url_.c_str());
  gtk_window_present(window_);
  installMenu();
  // The menu is built and attached again each time the window becomes the active one; losing
  // activity also raises this notification and is ignored.
  g_signal_connect_swapped(window_, "notify::is-active", G_CALLBACK(+[](VarnetteWindow* self) {
                             if (self->window_ && gtk_window_is_active(self->window_)) self->installMenu();
                           }),
                           this);
}

void VarnetteWindow::hover(bool entered) {
  // Visibility is touched only when it changes, because pointer motion calls this over and over
  // with the same answer.
  if (buttons_ && gtk_widget_get_visible(buttons_.get()) != entered) gtk_widget_set_visible(buttons_.get(), entered);
}

bool VarnetteWindow::buttonsShown() const { return buttons_ && gtk_widget_get_visible(buttons_.get()); }

void VarnetteWindow::focus() {
  // After a close the object may live on while its owner holds it; focusing it then does nothing.
  if (!window_ || windowClosed_) return;
  gtk_window_present(window_);
  installMenu();
}

void VarnetteWindow::installMenu() {
  if (!window_ || windowClosed_) return;
  std::weak_ptr<VarnetteWindow> weak = weak_from_this();
  // The window owns the menu, so a strong pointer in this callback would form a cycle and keep
  // both alive. The weak one is locked for the length of one action.
  menu_ = std::make_unique<MenuBar>(varnetteMenu(), [weak](const MenuNode& item) {
    if (auto self = weak.lock()) self->menuChosen(item);
  });
  menu_->attach(window_);
}

void VarnetteWindow::menuChosen(const MenuNode& item) {
  if (!item.action || !web_ || !window_) return;
  const std::string& action = *item.action;
  WebKitWebView* view = web_->get();
  static const std::pair<const char*, const char*> editing[] = {
      {"copy", WEBKIT_EDITING_COMMAND_COPY},   {"cut", WEBKIT_EDITING_COMMAND_CUT},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"undo", WEBKIT_EDITING_COMMAND_UNDO},
      {"redo", WEBKIT_EDITING_COMMAND_REDO},   {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
  // Editing actions are looked up first and go to WebKit, which applies them to the focused
  // element or selection in the page. Names not in the table fall through to the window and page
  // actions below.
  for (const auto& [name, command] : editing)
    if (action == name) return webkit_web_view_execute_editing_command(view, command);
  if (action == "reload") reload();
  else if (action == "reload-from-origin") reloadFromOrigin();
  else if (action == "toggle-devtools") toggleDevTools();
  else if (action == "toggle-full-screen")
    gtk_window_is_fullscreen(window_) ? gtk_window_unfullscreen(window_) : gtk_window_fullscreen(window_);
  else if (action == "minimize" || action == "hide" || action == "hide-others") gtk_window_minimize(window_);
  else if (action == "zoom")
    gtk_window_is_maximized(window_) ? gtk_window_unmaximize(window_) : gtk_window_maximize(window_);
  else if (action == "unhide" || action == "bring-all-to-front") gtk_window_present(window_);
  else if (action == "quit" && setup_.terminate) setup_.terminate();
  else if (action == "about") std::fprintf(stderr, "[varnette] %s\n", varnetteWindowTitle(setup_.environment).c_str());
}

void VarnetteWindow::reload() {
  if (web_) webkit_web_view_reload(web_->get());
}

void VarnetteWindow::reloadFromOrigin() {
  if (web_) webkit_web_view_reload_bypass_cache(web_->get());
}

void VarnetteWindow::toggleDevTools() {
  if (!web_) return;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(web_->get());
  // An open inspector has a web view of its own.
  if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
  else webkit_web_inspector_show(inspector);
}

// The delay is in seconds and is cut to whole milliseconds: 0.5 becomes 500, and a negative value
// becomes 0. The callback gets true once the PNG is written and false for a failure.
void VarnetteWindow::capture(const std::filesystem::path& path, double after, std::function<void(bool)> done) {
  capturePath_ = path;
  captureCompletion_ = std::move(done);
  std::weak_ptr<VarnetteWindow> weak = weak_from_this();
  auto delay = std::chrono::milliseconds(std::max<long long>(0, static_cast<long long>(after * 1000)));
  captureDelay_ = dispatch::Timer::once(delay, [weak] {
    auto self = weak.lock();
    // A load that failed during the delay has already ended the capture and taken the callback, so
    // there is nothing left to do.
    if (!self || !self->captureCompletion_) return;
    self->captureRequested_ = true;
    self->snapshot();
    // The ten seconds count from the end of the delay, not from the call to capture(). The limit
    // covers both waiting for a commit and waiting for the picture, and the message tells which
    // one was missing.
    self->captureGuard_ = dispatch::Timer::once(std::chrono::seconds(10), [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->finishCapture(self->documentCommitted_ ? "snapshot did not complete within 10s of --capture-after"
                                                   : "IDE document did not commit within 10s of --capture-after");
    });
  });
}

// Called both when the delay ends and when a document commits. Whichever comes first returns here
// at the check and the second takes the picture, so a slow page and a long delay both work.
void VarnetteWindow::snapshot() {
  if (!captureCompletion_ || !captureRequested_ || !documentCommitted_ || !window_ || !web_) return;
  // Cleared before the request goes out, so a later commit does not start a second picture for the
  // same capture.
  captureRequested_ = false;
  // The engine draws the page as it is now for the picture, whether or not the window has
  // presented it yet.
  auto* weak = new std::weak_ptr<VarnetteWindow>(weak_from_this());
  webkit_web_view_get_snapshot(
      web_->get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<VarnetteWindow>> weak(static_cast<std::weak_ptr<VarnetteWindow>*>(data));
        GError* error = nullptr;
        // The finish call comes before the window is looked up, so the texture and the error are
        // released even when the window has gone.
        auto texture = app::GObjectPtr<GdkTexture>::adopt(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error));
        // The message is copied because the next line frees the error that holds it.
        std::string failure = error ? error->message : "snapshot failed";
        if (error) g_error_free(error);
        auto self = weak->lock();
        if (!self || !self->captureCompletion_) return;
        if (!texture) return self->finishCapture(failure);
        // A true result from writePNGFile() is the failure case.
        if (capture::writePNGFile(self->capturePath_, capture::downloadTexture(texture.get())))
          return self->finishCapture(std::string("could not write capture PNG"));
        // Printed before finishCapture(), which clears the path.
        std::fprintf(stderr, "[host] capture %s\n", self->capturePath_.c_str());
        self->finishCapture(std::nullopt);
      },
      weak);
}

void VarnetteWindow::finishCapture(const std::optional<std::string>& error) {
  if (!captureCompletion_) return;
  // The callback is moved out and the capture state cleared before it is called, so whatever it
  // does next, such as starting another capture, finds no trace of this one. Later calls for the
  // same capture return at the check above.
  auto done = std::move(captureCompletion_);
  captureCompletion_ = nullptr;
  capturePath_.clear();
  captureDelay_.cancel();
  captureGuard_.cancel();
  if (error) std::fprintf(stderr, "[host] capture failed: %s\n", error->c_str());
  done(!error);
}

void VarnetteWindow::failedProvisionally(int code, const std::string& description,
                                         const std::optional<std::string>& failingURL) {
  // A cancelled load changes nothing: the view stays as it is and a pending capture waits for
  // another document or its time limit.
  if (code == varnette_error::cancelled) return;
  // While a capture is pending the failure ends it and no error page is loaded, so the picture
  // cannot be one of the error page.
  if (captureCompletion_) {
    finishCapture(description);
    return;
  }
  auto page = varnetteErrorPage(code, setup_.environment.development(), description, failingURL.value_or(url_));
  if (!page || !web_) return;
  // The error page is an ordinary load and passes through loadChanged() again, where its "file:"
  // address keeps it from counting as a committed document.
  webkit_web_view_load_uri(web_->get(), varnetteSplashURL(setup_.resources, *page).c_str());
}

void VarnetteWindow::pageMessage(JSCValue* message) {
  // Messages come from page script, so their shape is checked step by step: an object with a
  // string "method". Anything else, and any unknown method, is ignored.
  if (!jsc_value_is_object(message)) return;
  app::GObjectPtr<JSCValue> method = app::GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(message, "method"));
  if (!jsc_value_is_string(method.get())) return;
  app::GUniquePtr<char> name(jsc_value_to_string(method.get()));
  std::string text = name.get();
  if (text == "drag") {
    GdkSurface* surface = window_ ? gtk_native_get_surface(GTK_NATIVE(window_)) : nullptr;
    // GDK needs the device, button, position and time of a real press to start a move, and the
    // message carries none of them. Without a recorded press the request is ignored.
    if (press_ && surface && GDK_IS_TOPLEVEL(surface))
      gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), press_->device, GDK_BUTTON_PRIMARY, press_->x, press_->y,
                              press_->time);
  } else if (text == "zoom") {
    if (window_) gtk_window_is_maximized(window_) ? gtk_window_unmaximize(window_) : gtk_window_maximize(window_);
  } else if (text == "log") {
    app::GObjectPtr<JSCValue> value = app::GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(message, "text"));
    app::GUniquePtr<char> description(jsc_value_to_string(value.get()));
    std::fprintf(stderr, "[page] %s\n", description ? description.get() : "");
  }
}

void VarnetteWindow::windowWillClose() {
  if (windowClosed_) return;
  // Set before anything else, so the work runs once although both the close request and the
  // destructor come here.
  windowClosed_ = true;
  // The closed callback may release the owner's last pointer; this one keeps the object alive
  // until the method returns. From the destructor the lock gives null, and by then closed_ is
  // empty too.
  auto keepAlive = weak_from_this().lock();
  captureDelay_.cancel();
  if (window_ && pressMonitor_) gtk_widget_remove_controller(GTK_WIDGET(window_), pressMonitor_);
  pressMonitor_ = nullptr;
  // The handlers carry a plain pointer to this object, so they are disconnected while the view
  // still exists. Otherwise a late signal could reach an object that has gone.
  if (web_) g_signal_handlers_disconnect_by_data(web_->get(), this);
  if (userContent_) {
    g_signal_handlers_disconnect_by_data(userContent_.get(), this);
    webkit_user_content_manager_unregister_script_message_handler(userContent_.get(), "tarvoVarnette", nullptr);
  }
  menu_.reset();
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    // The widget tree is taken out of the window before the web view's owner is reset on the next
    // lines.
    gtk_window_set_child(window_, nullptr);
  }
  web_.reset();
  if (closed_) {
    auto closed = std::move(closed_);
    closed_ = nullptr;
    closed();
  }
}

void VarnetteWindow::loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<VarnetteWindow*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // Both flags describe the current load, so a reload starts from nothing and a capture that
      // falls due meanwhile waits for the new commit.
      self->documentCommitted_ = false;
      self->loadFailed_ = false;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      // The local error page is no IDE document.
      const char* uri = webkit_web_view_get_uri(view);
      self->documentCommitted_ = uri && !g_str_has_prefix(uri, "file:");
      // Does nothing unless a capture's delay has already run out and was waiting for this commit.
      self->snapshot();
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      // A failed load finishes too; it loaded nothing.
      if (const char* uri = webkit_web_view_get_uri(view); uri && !self->loadFailed_)
        std::fprintf(stderr, "[varnette] loaded %s\n", uri);
      break;
    default: break;
  }
}

gboolean VarnetteWindow::loadFailed(WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error, gpointer data) {
  auto* self = static_cast<VarnetteWindow*>(data);
  self->loadFailed_ = true;
  int code = urlLoadingCode(error);
  std::string description = error ? error->message : "Load failed";
  // Before the commit there is no new document, so an error page may take the view. After it the
  // page is partly there and stays: the failure is logged and ends a pending capture, except when
  // it was a cancellation.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    self->failedProvisionally(code, description, uri ? std::optional<std::string>(uri) : std::nullopt);
  } else {
    std::fprintf(stderr, "[varnette] navigation failed %s\n", description.c_str());
    if (code != varnette_error::cancelled) self->finishCapture(description);
  }
  return TRUE;  // the engine's own error page never shows
}

gboolean VarnetteWindow::loadFailedWithTLSErrors(WebKitWebView*, char* uri, GTlsCertificate*,
                                                 GTlsCertificateFlags errors, gpointer data) {
  static_cast<VarnetteWindow*>(data)->loadFailed_ = true;
  // Certificate failures arrive with flags in place of an error code, so the code is fixed here
  // and the flags supply the wording for the page.
  static_cast<VarnetteWindow*>(data)->failedProvisionally(varnette_error::serverCertificateUntrusted,
                                                          certificateReason(errors),
                                                          uri ? std::optional<std::string>(uri) : std::nullopt);
  return TRUE;
}

void VarnetteWindow::titleChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<VarnetteWindow*>(data);
  const char* title = webkit_web_view_get_title(view);
  // Empty titles are skipped, so the window keeps its last one, at first the title set in build().
  if (title && *title && self->window_) gtk_window_set_title(self->window_, title);
}

GtkWidget* VarnetteWindow::createWebView(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && *uri) openExternalURL(std::string(uri));
  // Returning no view refuses the new window inside the program; its address has already gone to
  // openExternalURL().
  return nullptr;
}

gboolean VarnetteWindow::permissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Sharing a window's picture (the user picks which) without system audio; nothing else here.
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  // FALSE leaves a request to WebKit's default handling, so camera and microphone requests get no
  // permission from here. TRUE below means this handler has decided.
  if (!webkit_user_media_permission_is_for_display_device(media)) return FALSE;
  if (webkit_user_media_permission_is_for_audio_device(media)) webkit_permission_request_deny(request);
  else webkit_permission_request_allow(request);
  return TRUE;
}

void VarnetteWindow::webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  std::fputs("[varnette] web content process terminated\n", stderr);
  // Has an effect only while a capture is pending: it fails at once instead of waiting for the
  // time limit.
  static_cast<VarnetteWindow*>(data)->finishCapture(std::string("web content process terminated"));
}

void VarnetteWindow::messageReceived(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  static_cast<VarnetteWindow*>(data)->pageMessage(value);
}

gboolean VarnetteWindow::closeRequested(GtkWindow*, gpointer data) {
  static_cast<VarnetteWindow*>(data)->windowWillClose();
  // FALSE lets GTK carry on and destroy the window after the object has let go of its contents.
  return FALSE;
}

void VarnetteWindow::pressed(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
  auto* self = static_cast<VarnetteWindow*>(data);
  GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
  // Overwrites the previous press, so a drag message starts from the latest one.
  self->press_ =
      Press{x, y, event ? gdk_event_get_time(event) : GDK_CURRENT_TIME, event ? gdk_event_get_device(event) : nullptr};
}

}  // namespace tarvo
