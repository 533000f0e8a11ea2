/*
 * Turns a tree of menu nodes into a GMenu model, a group of actions and a set of shortcuts, and
 * ties them to one GTK window at a time. The constructor builds all three in one walk over the
 * tree; attaching puts the actions, the shortcuts and a pointer to the bar on the window, and
 * detaching takes them off again. A clicked entry, a shortcut and a lookup by path end in the same
 * callback. The menu button and the popover find the bar through the window's data key and show
 * its model.
 */
#include "tarvo/desktop/host/menu_bar.h"

#include <cstdio>

namespace tarvo {
namespace {

// The window's data key for the menu bar attached to it.
constexpr const char* attachedKey = "tarvo-menu-bar";

// Passed by reference through the recursion. The pointers are borrowed, and the callback is the
// bar's own member, so the bar must keep its address as long as the actions can fire.
struct Building {
  GSimpleActionGroup* actions;
  GtkShortcutController* shortcuts;
  MenuBar::Activate* activate;
  // One count for the whole tree, not one per level: an action group drops an earlier action when
  // another of the same name is added.
  int next = 0;
};

// The pair points at the node and at the bar's callback, not at copies; an empty callback makes
// the choice do nothing.
void chosen(GSimpleAction*, GVariant*, gpointer data) {
  auto* target = static_cast<std::pair<const MenuNode*, MenuBar::Activate*>*>(data);
  if (*target->second) (*target->second)(*target->first);
}

// The menu bar's own level holds its menus directly; inside menus, separators split sections.
GMenu* buildLevel(const MenuNode& node, Building& building, bool bar = false) {
  GMenu* menu = g_menu_new();
  // Separators split a GTK menu into sections.
  GMenu* section = g_menu_new();
  // Ends the current section and starts a fresh one. Empty sections are left out, so the items A,
  // separator, separator, B give two sections, [A] and [B]. The menu holds its own reference to an
  // appended section, so ours is dropped either way.
  auto closeSection = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const auto& item : node.items) {
    if (item.separator) {
      if (!bar) closeSection();
      continue;
    }
    if (item.hasSubmenu) {
      GMenu* submenu = buildLevel(item, building);
      g_menu_append_submenu(section, item.title.c_str(), G_MENU_MODEL(submenu));
      g_object_unref(submenu);
      continue;
    }
    std::string name = "item-" + std::to_string(building.next++);
    // The TRUE state is what shows the check mark. With an "activate" handler connected, GLib does
    // not toggle the state itself, so the mark stays as built until the menu is built again.
    GSimpleAction* action = item.checked
                                ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(TRUE))
                                : g_simple_action_new(name.c_str(), nullptr);
    g_simple_action_set_enabled(action, item.enabled);
    // The item's address lies inside the node tree, which must therefore stay unchanged while the
    // actions live. The pair itself is freed with the signal's closure.
    auto* target = new std::pair<const MenuNode*, MenuBar::Activate*>(&item, building.activate);
    g_signal_connect_data(
        action, "activate", G_CALLBACK(chosen), target,
        +[](gpointer data, GClosure*) { delete static_cast<std::pair<const MenuNode*, MenuBar::Activate*>*>(data); },
        GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(building.actions), G_ACTION(action));
    g_object_unref(action);
    // The prefix must match the name under which attach() inserts the action group: "item-0" is
    // reached as "menu.item-0".
    std::string detailed = "menu." + name;
    GMenuItem* entry = g_menu_item_new(item.title.c_str(), detailed.c_str());
    if (item.accelerator)
      if (auto accel = gtkAccelerator(*item.accelerator)) {
        // The attribute only gives the menu its key text; the shortcut added below is what reacts
        // to the key. It takes over the trigger and the named action, so neither is released here.
        g_menu_item_set_attribute(entry, "accel", "s", accel->c_str());
        GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(accel->c_str());
        if (trigger)
          gtk_shortcut_controller_add_shortcut(building.shortcuts,
                                               gtk_shortcut_new(trigger, gtk_named_action_new(detailed.c_str())));
      }
    g_menu_append_item(section, entry);
    g_object_unref(entry);
  }
  if (bar) {
    // Menus, not a section, on the bar itself.
    for (int i = 0, n = g_menu_model_get_n_items(G_MENU_MODEL(section)); i < n; ++i) {
      // The new item carries over the links as well as the attributes, so a menu copied to the bar
      // keeps its submenu.
      GMenuItem* entry = g_menu_item_new_from_model(G_MENU_MODEL(section), i);
      g_menu_append_item(menu, entry);
      g_object_unref(entry);
    }
    g_object_unref(section);
    return menu;
  }
  closeSection();
  g_object_unref(section);
  return menu;
}

}  // namespace

// Builds the text GTK parses for a shortcut: control, shift and "," give "<Control><Shift>comma".
// Left and Right already are GDK key names and pass unchanged; for other keys the first character
// is looked up. An empty key, invalid UTF-8 or a character without a key name gives no
// accelerator.
std::optional<std::string> gtkAccelerator(const MenuAccelerator& accelerator) {
  if (accelerator.key.empty()) return std::nullopt;
  std::string key = accelerator.key;
  if (key != "Left" && key != "Right") {
    gunichar character = g_utf8_get_char_validated(key.c_str(), -1);
    if (character == gunichar(-1) || character == gunichar(-2)) return std::nullopt;
    const char* name = gdk_keyval_name(gdk_unicode_to_keyval(character));
    if (!name) return std::nullopt;
    key = name;
  }
  std::string text;
  if (accelerator.control) text += "<Control>";
  if (accelerator.alt) text += "<Alt>";
  if (accelerator.shift) text += "<Shift>";
  return text + key;
}

MenuBar::MenuBar(MenuNode root, Activate activate)
    : root_(std::move(root)),
      activate_(std::move(activate)),
      actions_(app::GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new())),
      shortcuts_(app::GObjectPtr<GtkEventController>::retain(gtk_shortcut_controller_new())) {
  // Key equivalents act before the page takes the key, as menu keys do.
  gtk_event_controller_set_propagation_phase(shortcuts_.get(), GTK_PHASE_CAPTURE);
  gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(shortcuts_.get()), GTK_SHORTCUT_SCOPE_LOCAL);
  // Built from the members, not from the parameters, because the action targets keep pointers into
  // both after the constructor returns.
  Building building{actions_.get(), GTK_SHORTCUT_CONTROLLER(shortcuts_.get()), &activate_};
  model_ = app::GObjectPtr<GMenu>::adopt(buildLevel(root_, building, true));
}

// Takes the bar off the window, whose data key would otherwise still point at it.
MenuBar::~MenuBar() { detach(); }

void MenuBar::attach(GtkWindow* window) {
  // A bar sits on one window at most, so attaching moves it; a null window just detaches.
  detach();
  if (!window) return;
  window_ = window;
  // Sets window_ to null if the window goes first, which turns a later detach() into a no-op.
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  gtk_widget_insert_action_group(GTK_WIDGET(window_), "menu", G_ACTION_GROUP(actions_.get()));
  g_object_set_data(G_OBJECT(window_), attachedKey, this);
  // The widget takes over the reference it is given, so an extra one is handed in and the bar can
  // attach the same controller again later.
  gtk_widget_add_controller(GTK_WIDGET(window_), GTK_EVENT_CONTROLLER(g_object_ref(shortcuts_.get())));
}

void MenuBar::detach() {
  if (!window_) return;
  // Has to come while window_ still holds the address that was registered.
  g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  gtk_widget_insert_action_group(GTK_WIDGET(window_), "menu", nullptr);
  // The key is cleared only if it still names this bar, since another bar may have been attached
  // to the same window since.
  if (g_object_get_data(G_OBJECT(window_), attachedKey) == this)
    g_object_set_data(G_OBJECT(window_), attachedKey, nullptr);
  gtk_widget_remove_controller(GTK_WIDGET(window_), shortcuts_.get());
  window_ = nullptr;
}

// True means the callback ran. A submenu, a disabled item, an unknown path or an empty callback
// gives false.
bool MenuBar::activate(const std::vector<std::string>& path) {
  const MenuNode* item = findMenuItem(root_, path);
  if (!item || item->hasSubmenu || !item->enabled || !activate_) return false;
  activate_(*item);
  return true;
}

// Tells a missing item from a disabled one. Unlike activate(), it reports an enabled submenu as
// chosen, without calling back.
MenuBar::Choice MenuBar::choose(const std::vector<std::string>& path) {
  const MenuNode* item = path.empty() ? nullptr : findMenuItem(root_, path);
  if (!item) return Choice::noSuchItem;
  if (!item->enabled) return Choice::disabled;
  if (!item->hasSubmenu && activate_) activate_(*item);
  return Choice::chosen;
}

MenuBar* MenuBar::attachedTo(GtkWindow* window) {
  return window ? static_cast<MenuBar*>(g_object_get_data(G_OBJECT(window), attachedKey)) : nullptr;
}

GtkWidget* makeWindowMenuButton(GtkWindow* window) {
  GtkWidget* button = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "open-menu-symbolic");
  gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(button), FALSE);
  gtk_widget_set_tooltip_text(button, "Menu");
  // The bar is looked up once, here, so it must be attached before the button is made.
  MenuBar* bar = MenuBar::attachedTo(window);
  if (bar) gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), bar->model());
  gtk_widget_set_sensitive(button, bar != nullptr);
  return button;
}

// The position is in the anchor's coordinates, with fractions cut off: 12.7 becomes 12. Returns
// null if the window has no bar or there is no anchor.
GtkWidget* popUpWindowMenu(GtkWindow* window, GtkWidget* anchor, double x, double y) {
  MenuBar* bar = MenuBar::attachedTo(window);
  if (!bar || !anchor) return nullptr;
  constexpr const char* popoverKey = "tarvo-window-menu";
  // One menu at a time: an earlier one still open goes.
  if (auto* earlier = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(anchor), popoverKey)))
    gtk_popover_popdown(GTK_POPOVER(earlier));
  GtkWidget* popover = gtk_popover_menu_new_from_model(bar->model());
  gtk_widget_set_parent(popover, anchor);
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  gtk_widget_set_halign(popover, GTK_ALIGN_START);
  GdkRectangle at{int(x), int(y), 1, 1};
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &at);
  g_object_set_data(G_OBJECT(anchor), popoverKey, popover);
  // Closed: let go of it once the chosen item (if any) has acted.
  g_signal_connect(popover, "closed", G_CALLBACK(+[](GtkPopover* closed, gpointer) {
                     GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(closed));
                     // A newer popover may already have taken the key, and its entry must stay.
                     if (parent && g_object_get_data(G_OBJECT(parent), popoverKey) == closed)
                       g_object_set_data(G_OBJECT(parent), popoverKey, nullptr);
                     // Keeps the popover alive until the idle callback has run, even if the anchor
                     // lets go of it before then.
                     g_object_ref(closed);
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         +[](gpointer data) -> gboolean {
                           auto* popover = static_cast<GtkWidget*>(data);
                           // The parent may have gone in the meantime, and then there is nothing
                           // to unparent.
                           if (gtk_widget_get_parent(popover)) gtk_widget_unparent(popover);
                           g_object_unref(popover);
                           return G_SOURCE_REMOVE;
                         },
                         closed, nullptr);
                   }),
                   nullptr);
  gtk_popover_popup(GTK_POPOVER(popover));
  return popover;
}

}  // namespace tarvo
