/*
 * Adds a window frame that appears only when wanted: a backdrop and a top strip with window
 * buttons, actions, a menu and a title, laid over the window's root. Pointer motion over the root
 * leads to a dwell timer, and when that fires with the pointer still in the frame zone the strip
 * is rebuilt and faded in; leaving the zone fades it out. An open menu holds the frame in place,
 * suspension hides it at once, and screenshots hide its drawing without changing whether it counts
 * as revealed. The product is told to reapply its passthrough when the pointer leaves or
 * suspension ends.
 */
#include "tarvo/desktop/host/window_frame_view.h"

#include "tarvo/desktop/host/menu_bar.h"
#include "tarvo/desktop/host/x11_window_motion.h"
#include "tarvo/dispatch/timer.h"
#include "tarvo/product/window_frame_layout.h"
#include "tarvo/product/window_size_script.h"

#include "app/GObjectPtr.h"

#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

namespace tarvo {
namespace {

using namespace window_frame;

// Registered once per process for the whole display, however many frames are created.
void installStyle() {
  static GtkCssProvider* provider = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css,
        ".tarvo-frame-backdrop { border-radius: 26px; background: #f6f5f4; }"
        ".tarvo-frame-backdrop.dark { background: #242424; }"
        ".tarvo-frame-strip button { min-width: 0; min-height: 0; padding: 0; border-radius: 6px; color: alpha(#000, 0.55); }"
        ".tarvo-frame-strip.dark button { color: alpha(#fff, 0.55); }"
        ".tarvo-frame-strip button.checked { background: alpha(#3584e4, 0.14); color: #3584e4; }"
        ".tarvo-frame-strip label { font-size: 12px; font-weight: 500; color: alpha(#000, 0.55); }"
        ".tarvo-frame-strip.dark label { color: alpha(#fff, 0.55); }",
        -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return css;
  }();
  (void)provider;
}

// Owns the backdrop and strip but only borrows the window, the root and the product. Callbacks
// hold a raw this, so the destructor has to undo each connection that could outlive the frame.
class GtkWindowFrame final : public WindowFrameView {
 public:
  GtkWindowFrame(GtkWindow* window, GtkWidget* root, DesktopProduct& product)
      : window_(window), root_(root), product_(product) {
    installStyle();
    // GObject writes null into these members when the window or root goes away, which is why later
    // code tests them. The addresses of the members are registered, so the frame must stay at one
    // place in memory.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    g_object_add_weak_pointer(G_OBJECT(root_), reinterpret_cast<gpointer*>(&root_));
    backdrop_ = app::GObjectPtr<GtkWidget>::retain(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_add_css_class(backdrop_.get(), "tarvo-frame-backdrop");
    // The backdrop is only painted; pointer events pass to whatever else lies there.
    gtk_widget_set_can_target(backdrop_.get(), FALSE);
    gtk_widget_set_opacity(backdrop_.get(), 0);
    strip_ = app::GObjectPtr<GtkWidget>::retain(gtk_fixed_new());
    gtk_widget_add_css_class(strip_.get(), "tarvo-frame-strip");
    // Only the top band is the strip: clicks below it reach the page.
    gtk_widget_set_valign(strip_.get(), GTK_ALIGN_START);
    gtk_widget_set_size_request(strip_.get(), -1, int(stripBand));
    gtk_widget_set_opacity(strip_.get(), 0);
    gtk_widget_set_visible(strip_.get(), FALSE);
    // Without an overlay as root the two widgets are never attached, and the destructor makes the
    // same test before removing them.
    if (GTK_IS_OVERLAY(root_)) {
      gtk_overlay_add_overlay(GTK_OVERLAY(root_), backdrop_.get());
      // First among the overlay's children: drawn beneath the device and the page.
      gtk_widget_insert_after(backdrop_.get(), root_, nullptr);
      gtk_overlay_add_overlay(GTK_OVERLAY(root_), strip_.get());
    }
    // The strip's own background drags the window.
    GtkGesture* press = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), GDK_BUTTON_PRIMARY);
    g_signal_connect(press, "pressed",
                     G_CALLBACK(+[](GtkGestureClick* gesture, int, double x, double y, gpointer data) {
                       auto* self = static_cast<GtkWindowFrame*>(data);
                       GtkWidget* picked = gtk_widget_pick(self->strip_.get(), x, y, GTK_PICK_DEFAULT);
                       // Only a press on the bare strip starts a move. A press on a button picks
                       // the button instead, while the title is not targetable, so dragging by the
                       // title works too.
                       if (picked != self->strip_.get()) return;
                       self->beginMove(GTK_GESTURE(gesture), x, y);
                     }),
                     this);
    gtk_widget_add_controller(strip_.get(), GTK_EVENT_CONTROLLER(press));

    // A press on a shown strip belongs to the button under it. The toolkit sends a press to the
    // widget the pointer last moved over, and a pointer that rested until the strip appeared
    // last moved over the page: the strip takes such presses before the page sees them.
    GtkGesture* buttonPress = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(buttonPress), GDK_BUTTON_PRIMARY);
    // The gesture sits on the root in the capture phase, so it sees the press before the page does
    // and gets its coordinates relative to the root, as buttonAt() expects.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(buttonPress), GTK_PHASE_CAPTURE);
    g_signal_connect(buttonPress, "pressed",
                     G_CALLBACK(+[](GtkGestureClick* gesture, int, double x, double y, gpointer data) {
                       auto* self = static_cast<GtkWindowFrame*>(data);
                       // A press is claimed only if the frame is revealed and a button lies under
                       // it. Every other press is left unclaimed and goes on to the strip or the
                       // page.
                       self->pressedButton_ = self->revealed_ ? self->buttonAt(x, y) : nullptr;
                       if (self->pressedButton_)
                         gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
                     }),
                     this);
    g_signal_connect(buttonPress, "released", G_CALLBACK(+[](GtkGestureClick*, int, double x, double y, gpointer data) {
                       auto* self = static_cast<GtkWindowFrame*>(data);
                       // Taken and cleared in one step, so no return path leaves a stale button
                       // behind for the next release.
                       GtkWidget* pressed = std::exchange(self->pressedButton_, nullptr);
                       // Released over the button it went down on: a click of it, as the button's own would be.
                       if (!pressed || !self->revealed_ || self->buttonAt(x, y) != pressed) return;
                       // A menu button opens its popover; the other buttons are activated, which
                       // runs their clicked handlers.
                       if (pressed == self->menuButton_) gtk_menu_button_popup(GTK_MENU_BUTTON(pressed));
                       else gtk_widget_activate(pressed);
                     }),
                     this);
    g_signal_connect(buttonPress, "cancel", G_CALLBACK(+[](GtkGesture*, GdkEventSequence*, gpointer data) {
                       static_cast<GtkWindowFrame*>(data)->pressedButton_ = nullptr;
                     }),
                     this);
    buttonPress_ = GTK_EVENT_CONTROLLER(buttonPress);
    gtk_widget_add_controller(root_, buttonPress_);

    // The pointer anywhere over the window, before the page sees it.
    GtkEventController* motion = gtk_event_controller_motion_new();
    // Capture lets the frame follow the pointer even where the page's own widgets handle motion.
    gtk_event_controller_set_propagation_phase(motion, GTK_PHASE_CAPTURE);
    g_signal_connect(motion, "motion", G_CALLBACK(+[](GtkEventControllerMotion*, double x, double y, gpointer data) {
                       static_cast<GtkWindowFrame*>(data)->pointerMoved(x, y);
                     }),
                     this);
    g_signal_connect(motion, "leave", G_CALLBACK(+[](GtkEventControllerMotion*, gpointer data) {
                       auto* self = static_cast<GtkWindowFrame*>(data);
                       // Into the open menu's own surface: the frame stays while the menu is open.
                       if (self->menuOpen()) return;
                       // The pending dwell has to be cancelled first, or it could still fire after
                       // the pointer has left.
                       self->dwell_.cancel();
                       self->reveal(false);
                       self->product_.applyPassthrough();
                     }),
                     this);
    motion_ = motion;
    gtk_widget_add_controller(root_, motion);
  }

  // The menu handler, the timer and the tick callback all refer to this and are stopped first. If
  // the root is already gone, its controllers went with it and root_ is null.
  ~GtkWindowFrame() override {
    forgetMenu();
    dwell_.cancel();
    stopFade();
    if (root_) {
      if (motion_) gtk_widget_remove_controller(root_, motion_);
      if (buttonPress_) gtk_widget_remove_controller(root_, buttonPress_);
      if (GTK_IS_OVERLAY(root_)) {
        gtk_overlay_remove_overlay(GTK_OVERLAY(root_), strip_.get());
        gtk_overlay_remove_overlay(GTK_OVERLAY(root_), backdrop_.get());
      }
      g_object_remove_weak_pointer(G_OBJECT(root_), reinterpret_cast<gpointer*>(&root_));
    }
    // Without this, GObject would later write null into the memory of a destroyed frame.
    if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }

  // The checked marks are refreshed as well; before the first reveal there are no action buttons
  // and that step does nothing.
  void setAppearance(bool dark) override {
    for (GtkWidget* widget : {backdrop_.get(), strip_.get()}) {
      if (dark) gtk_widget_add_css_class(widget, "dark");
      else gtk_widget_remove_css_class(widget, "dark");
    }
    syncChecked();
  }

  void suspend(bool suspended) override {
    suspended_ = suspended;
    if (suspended) {
      dwell_.cancel();
      if (revealed_) {
        // Set directly instead of through reveal(false), because suspension must hide the frame at
        // once and not start a fade.
        revealed_ = false;
        stopFade();
        gtk_widget_set_opacity(backdrop_.get(), 0);
        gtk_widget_set_opacity(strip_.get(), 0);
        gtk_widget_set_visible(strip_.get(), FALSE);
      }
      return;
    }
    // A resting pointer sends no motion event, so its present position is fed in by hand. If it is
    // in the zone, the usual dwell starts from here.
    if (auto pointer = pointerInRoot()) pointerMoved(pointer->first, pointer->second);
    product_.applyPassthrough();
  }

  // True as soon as the pointer is in the zone, even though the frame itself appears only after
  // the dwell.
  bool wantsPointer() const override {
    if (suspended_) return false;
    if (revealed_) return true;
    auto pointer = pointerInRoot();
    return pointer && zoneContains(pointer->first, pointer->second);
  }

  // Empty while suspended or without a root, so the frame then claims no area of the window.
  std::vector<page::PageRect> edgeZone() const override {
    if (suspended_ || !root_) return {};
    return frameZoneRects(gtk_widget_get_width(root_), gtk_widget_get_height(root_));
  }

  bool revealed() const override { return revealed_; }

  void hideForCapture(bool hidden) override {
    // Screenshots may overlap: the frame shows again when the last is taken.
    captureHolds_ = hidden ? captureHolds_ + 1 : std::max(0, captureHolds_ - 1);
    if (captureHolds_ > 0) {
      stopFade();
      gtk_widget_set_opacity(backdrop_.get(), 0);
      gtk_widget_set_opacity(strip_.get(), 0);
      gtk_widget_set_visible(strip_.get(), FALSE);
      return;
    }
    // The frame may have been revealed or dismissed during the screenshot; only its latest state
    // counts. It comes back fully opaque, without a fade.
    if (!revealed_) return;
    gtk_widget_set_visible(strip_.get(), TRUE);
    gtk_widget_set_opacity(backdrop_.get(), 1);
    gtk_widget_set_opacity(strip_.get(), 1);
  }

 private:
  bool zoneContains(double x, double y) const {
    return root_ && frameZoneContains(x, y, gtk_widget_get_width(root_), gtk_widget_get_height(root_));
  }

  // The strip's button (an action, a light or the menu button) at a point of the root.
  GtkWidget* buttonAt(double x, double y) const {
    // A hidden strip has no button to hit. While fading out it is still visible, which is why the
    // callers also check revealed_.
    if (!root_ || !gtk_widget_get_visible(strip_.get())) return nullptr;
    std::vector<GtkWidget*> buttons = actions_;
    buttons.insert(buttons.end(), lights_.begin(), lights_.end());
    if (menuButton_) buttons.push_back(menuButton_);
    graphene_point_t point = GRAPHENE_POINT_INIT(float(x), float(y));
    for (GtkWidget* button : buttons) {
      graphene_rect_t bounds;
      // Bounds are computed relative to the root to match the point, whatever the strip's own
      // offset is.
      if (gtk_widget_get_mapped(button) && gtk_widget_compute_bounds(button, root_, &bounds) &&
          graphene_rect_contains_point(&bounds, &point))
        return button;
    }
    return nullptr;
  }

  // The pointer in the root's coordinates, from the display.
  std::optional<std::pair<double, double>> pointerInRoot() const {
    auto pointer = x11Pointer();
    GdkSurface* surface = window_ ? gtk_native_get_surface(GTK_NATIVE(window_)) : nullptr;
    // The first lookup only has to succeed; the coordinates come from GDK below. No value is
    // returned when the pointer is not over this window's surface, and callers treat that as being
    // outside the zone or skip their update.
    if (!pointer || !surface) return std::nullopt;
    double x = 0;
    double y = 0;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!device || !gdk_surface_get_device_position(surface, device, &x, &y, nullptr)) return std::nullopt;
    return std::pair{x, y};
  }

  // The menu button's menu is shown; the frame, which holds the button, stays until it closes.
  bool menuOpen() const {
    GtkPopover* menu = menuButton_ ? gtk_menu_button_get_popover(GTK_MENU_BUTTON(menuButton_)) : nullptr;
    return menu && gtk_widget_get_visible(GTK_WIDGET(menu));
  }

  // Every motion cancels the running dwell, so inside the zone the frame appears only once the
  // pointer has rested for the full time. With the frame already revealed, motion within the zone
  // changes nothing.
  void pointerMoved(double x, double y) {
    dwell_.cancel();
    // While the menu is open the frame neither hides nor starts a dwell; the menu's closed handler
    // calls back here to catch up.
    if (suspended_ || menuOpen()) return;
    if (!zoneContains(x, y)) {
      reveal(false);
      product_.applyPassthrough();
      return;
    }
    if (revealed_) return;
    dwell_ = dispatch::Timer::once(std::chrono::milliseconds(int(dwellSeconds * 1000)), [this] {
      // The position is read again when the timer fires, since the pointer may have moved off
      // without a motion event reaching the root.
      auto pointer = pointerInRoot();
      reveal(pointer && zoneContains(pointer->first, pointer->second));
    });
  }

  // Repeating the current state does nothing. The strip is rebuilt only when it is about to show,
  // so its buttons, title and menu match the product's state at that moment; on hiding, the old
  // widgets stay in place to fade out.
  void reveal(bool show) {
    if (revealed_ == show) return;
    // Recorded, and the strip rebuilt, even during a screenshot, so hideForCapture() finds a
    // finished strip when the last hold ends.
    revealed_ = show;
    if (show) rebuild();
    if (captureHolds_ > 0) return;  // shown (or not) when the screenshot is taken
    gtk_widget_set_visible(strip_.get(), TRUE);
    startFade(show ? 1 : 0);
  }

  // The menu's "closed" stops reaching the frame (its button goes with the strip's children).
  void forgetMenu() {
    // Must run while the button still exists, because the popover is reached through it.
    if (GtkPopover* menu = menuButton_ ? gtk_menu_button_get_popover(GTK_MENU_BUTTON(menuButton_)) : nullptr)
      g_signal_handlers_disconnect_by_data(menu, this);
    menuButton_ = nullptr;
  }

  // Replaces all children of the strip. The members that point to them are plain borrowed
  // pointers, so each one is cleared or reassigned here along with the widgets.
  void rebuild() {
    pressedButton_ = nullptr;
    forgetMenu();
    // Takes the first child again each round, because a removed child can no longer lead to its
    // next sibling.
    while (GtkWidget* child = gtk_widget_get_first_child(strip_.get()))
      gtk_fixed_remove(GTK_FIXED(strip_.get()), child);
    actions_.clear();
    const auto& device = jsonMemberOf(product_.state(), "device");
    // A missing device, or one that is not a string, is passed on as an empty name.
    for (const auto& button : frameActionButtons(device.is_string() ? device.get<std::string>() : "")) {
      GtkWidget* widget = gtk_button_new_from_icon_name(button.icon.c_str());
      gtk_widget_set_tooltip_text(widget, button.toolTip.c_str());
      gtk_widget_set_name(widget, button.identifier.c_str());
      gtk_button_set_has_frame(GTK_BUTTON(widget), FALSE);
      gtk_widget_set_size_request(widget, int(actionSide), int(actionSide));
      // The widget gets its own copy of the identifier, freed together with it, since the button
      // description lasts only for this loop. Both the click handler and syncChecked() read it
      // back under this key.
      g_object_set_data_full(G_OBJECT(widget), "tarvo-action", g_strdup(button.identifier.c_str()), g_free);
      g_signal_connect(widget, "clicked", G_CALLBACK(+[](GtkButton* pressed, gpointer data) {
                         auto* self = static_cast<GtkWindowFrame*>(data);
                         self->product_.performAction(
                             static_cast<const char*>(g_object_get_data(G_OBJECT(pressed), "tarvo-action")), nullptr);
                       }),
                       this);
      // Everything is first put at the origin; layoutStrip() gives the real positions once all the
      // widgets exist.
      gtk_fixed_put(GTK_FIXED(strip_.get()), widget, 0, 0);
      actions_.push_back(widget);
    }
    lights_.clear();
    // The order matters: layoutStrip() pairs these buttons by index with the places the layout
    // returns for the lights.
    for (const char* icon : {"window-close-symbolic", "window-minimize-symbolic"}) {
      GtkWidget* widget = gtk_button_new_from_icon_name(icon);
      gtk_button_set_has_frame(GTK_BUTTON(widget), FALSE);
      // The same 14 by 14 size is given to the layout in layoutStrip(), so the two must be changed
      // together.
      gtk_widget_set_size_request(widget, 14, 14);
      // Compares the text; comparing the two character pointers would depend on how literals are
      // stored.
      bool close = std::string_view(icon) == "window-close-symbolic";
      // Closing goes through the product as an action, so the product decides what it involves.
      // Minimizing acts on the window directly and does nothing if the window is gone.
      g_signal_connect(widget, "clicked",
                       G_CALLBACK(close ? G_CALLBACK(+[](GtkButton*, gpointer data) {
                         static_cast<GtkWindowFrame*>(data)->product_.performAction("close-window", nullptr);
                       })
                                        : G_CALLBACK(+[](GtkButton*, gpointer data) {
                                            if (auto* window = static_cast<GtkWindowFrame*>(data)->window_)
                                              gtk_window_minimize(window);
                                          })),
                       this);
      gtk_fixed_put(GTK_FIXED(strip_.get()), widget, 0, 0);
      lights_.push_back(widget);
    }
    // The application's menus, as the menu bar attached to the window has them now.
    menuButton_ = makeWindowMenuButton(window_);
    gtk_widget_set_name(menuButton_, "tarvo-frame-menu");
    gtk_widget_set_size_request(menuButton_, int(actionSide), int(actionSide));
    gtk_fixed_put(GTK_FIXED(strip_.get()), menuButton_, 0, 0);
    // The menu closed: the frame follows the pointer again.
    if (GtkPopover* menu = gtk_menu_button_get_popover(GTK_MENU_BUTTON(menuButton_)))
      g_signal_connect(menu, "closed", G_CALLBACK(+[](GtkPopover*, gpointer data) {
                         auto* self = static_cast<GtkWindowFrame*>(data);
                         // Motion and leave events were ignored while the menu was open, so the
                         // pointer's position is checked afresh here.
                         if (auto pointer = self->pointerInRoot()) self->pointerMoved(pointer->first, pointer->second);
                       }),
                       this);
    std::optional<nlohmann::json> catalogue = deviceChoices();
    // Without a device catalogue the title is still made, from an empty list.
    std::string title = frameTitle(device, catalogue.value_or(nlohmann::json::array()));
    title_ = gtk_label_new(title.c_str());
    // layoutStrip() limits the label's width, and a longer title is then shortened at its end
    // instead of running under the buttons.
    gtk_label_set_ellipsize(GTK_LABEL(title_), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(title_), 0.5);
    gtk_widget_set_can_target(title_, FALSE);
    gtk_fixed_put(GTK_FIXED(strip_.get()), title_, 0, 0);
    // These two come last: the marks need the finished action buttons, and the layout needs every
    // child, including the title it measures.
    syncChecked();
    layoutStrip();
  }

  // Called from rebuild(), so the positions follow the root's width as it is at each reveal.
  void layoutStrip() {
    if (!root_) return;
    double width = gtk_widget_get_width(root_);
    std::vector<std::pair<double, double>> sizes(lights_.size(), {14, 14});
    int natural = 0;
    // The title's natural height for an unconstrained width; the layout uses it to place the
    // label.
    gtk_widget_measure(title_, GTK_ORIENTATION_VERTICAL, -1, nullptr, &natural, nullptr, nullptr);
    // The menu button takes the first action place, left of the action buttons.
    auto layout = layoutFrameStrip(width, sizes, actions_.size() + 1, natural);
    for (size_t i = 0; i < lights_.size(); ++i)
      gtk_fixed_move(GTK_FIXED(strip_.get()), lights_[i], layout.lights[i].x, layout.lights[i].y);
    gtk_fixed_move(GTK_FIXED(strip_.get()), menuButton_, layout.actions[0].x, layout.actions[0].y);
    // Action places are shifted by one because the menu button holds place 0. With three actions
    // the layout is asked for four places, and the actions take 1, 2 and 3.
    for (size_t i = 0; i < actions_.size(); ++i)
      gtk_fixed_move(GTK_FIXED(strip_.get()), actions_[i], layout.actions[i + 1].x, layout.actions[i + 1].y);
    gtk_fixed_move(GTK_FIXED(strip_.get()), title_, layout.title.x, layout.title.y);
    // Only the width is fixed; -1 leaves the height to the label.
    gtk_widget_set_size_request(title_, int(layout.title.width), -1);
  }

  // An action that is missing from the menu definitions is treated like an unchecked one, so a
  // mark left from before is taken away.
  void syncChecked() {
    auto checked = collectCheckedActions(product_.menuDefinitions);
    for (GtkWidget* button : actions_) {
      auto* action = static_cast<const char*>(g_object_get_data(G_OBJECT(button), "tarvo-action"));
      auto found = action ? checked.find(action) : checked.end();
      if (found != checked.end() && found->second) gtk_widget_add_css_class(button, "checked");
      else gtk_widget_remove_css_class(button, "checked");
    }
  }

  // Hands the drag over to the window system, which moves the window from then on. Nothing happens
  // without a toplevel surface or a device.
  void beginMove(GtkGesture* gesture, double x, double y) {
    GdkSurface* surface = window_ ? gtk_native_get_surface(GTK_NATIVE(window_)) : nullptr;
    GdkDevice* device = gtk_gesture_get_device(gesture);
    if (!surface || !GDK_IS_TOPLEVEL(surface) || !device) return;
    graphene_point_t at = GRAPHENE_POINT_INIT(float(x), float(y));
    graphene_point_t inWindow = at;
    // The press is measured from the strip, but the move has to be given the point in the window.
    // If the conversion fails, the strip's own coordinates are used.
    if (!gtk_widget_compute_point(strip_.get(), GTK_WIDGET(window_), &at, &inWindow)) inWindow = at;
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), device, GDK_BUTTON_PRIMARY, inWindow.x, inWindow.y,
                            gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(gesture)));
  }

  // Opacity of the backdrop and strip towards `target` over the fade's length.
  void startFade(double target) {
    // Starting from the present opacity avoids a jump when the direction changes midway. If the
    // pointer leaves at 0.4, the fade runs from 0.4 to 0 over the full length and stands at 0.2
    // halfway.
    fadeFrom_ = gtk_widget_get_opacity(strip_.get());
    fadeTarget_ = target;
    fadeStart_ = double(g_get_monotonic_time()) / 1e6;
    // A running tick callback picks up the new values by itself; a second one would do the same
    // work twice per frame.
    if (fadeTick_) return;
    fadeTick_ = gtk_widget_add_tick_callback(
        strip_.get(),
        +[](GtkWidget*, GdkFrameClock* clock, gpointer data) -> gboolean {
          auto* self = static_cast<GtkWindowFrame*>(data);
          double now = double(gdk_frame_clock_get_frame_time(clock)) / 1e6;
          // The frame time can lie slightly before the start time, which would give a negative
          // share; the clamp holds it at 0, and at 1 when a late frame overshoots.
          double p = std::clamp((now - self->fadeStart_) / fadeSeconds, 0.0, 1.0);
          double alpha = self->fadeFrom_ + (self->fadeTarget_ - self->fadeFrom_) * p;
          gtk_widget_set_opacity(self->backdrop_.get(), alpha);
          gtk_widget_set_opacity(self->strip_.get(), alpha);
          if (p < 1) return G_SOURCE_CONTINUE;
          // A widget with opacity 0 still takes pointer events, so the strip is also made
          // invisible, letting presses at the top reach the page again.
          if (self->fadeTarget_ == 0) gtk_widget_set_visible(self->strip_.get(), FALSE);
          // Returning G_SOURCE_REMOVE drops the callback, so the id is cleared to keep stopFade()
          // from removing it a second time.
          self->fadeTick_ = 0;
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // Leaves the opacity wherever the fade had got to; callers that need a definite look set it
  // themselves afterwards.
  void stopFade() {
    if (fadeTick_) gtk_widget_remove_tick_callback(strip_.get(), std::exchange(fadeTick_, 0));
  }

  // A missing member, or a value that is not an object, gives a shared null value, so callers can
  // test the type without checking for presence first.
  static const nlohmann::json& jsonMemberOf(const nlohmann::json& object, const char* name) {
    static const nlohmann::json none;
    auto found = object.is_object() ? object.find(name) : object.end();
    return object.is_object() && found != object.end() ? *found : none;
  }

  GtkWindow* window_;
  GtkWidget* root_;
  DesktopProduct& product_;
  app::GObjectPtr<GtkWidget> backdrop_;
  app::GObjectPtr<GtkWidget> strip_;
  // Both controllers belong to the root once added; these pointers serve only to remove them
  // again.
  GtkEventController* motion_ = nullptr;
  GtkEventController* buttonPress_ = nullptr;
  GtkWidget* pressedButton_ = nullptr;  // the strip's button a press went down on
  // The buttons and title below are owned by the strip and valid only until the next rebuild().
  std::vector<GtkWidget*> actions_;
  std::vector<GtkWidget*> lights_;
  GtkWidget* title_ = nullptr;
  GtkWidget* menuButton_ = nullptr;
  dispatch::Timer dwell_;
  // The intended state, not what is on screen: it changes at the start of a fade and is kept
  // during screenshots.
  bool revealed_ = false;
  bool suspended_ = false;
  int captureHolds_ = 0;  // screenshots being taken, during which the frame is not drawn
  // Zero means that no fade is running.
  guint fadeTick_ = 0;
  double fadeFrom_ = 0;
  double fadeTarget_ = 0;
  // In seconds of the monotonic clock, the same time base as the frame clock it is compared with.
  double fadeStart_ = 0;
};

}  // namespace

// Gives null if the window or root is missing. The frame lasts as long as the returned pointer and
// keeps a reference to the product, which therefore has to outlive it.
std::unique_ptr<WindowFrameView> installWindowFrame(GtkWindow* window, GtkWidget* root, DesktopProduct& product) {
  if (!window || !root) return nullptr;
  return std::make_unique<GtkWindowFrame>(window, root, product);
}

}  // namespace tarvo
