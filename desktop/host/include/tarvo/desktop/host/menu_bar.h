#pragma once
// The window's menu bar on GTK: the menu tree as a GMenuModel whose items are actions of the group
// "menu" (one action per item, so each keeps its own enabled and checked state), and the items'
// accelerators as shortcuts of the window that act before the page sees the key.

#include "app/GObjectPtr.h"
#include "tarvo/product/menu_tree.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace tarvo {

// GTK's accelerator text for a menu accelerator ("<Control><Shift>r"); none without a key.
std::optional<std::string> gtkAccelerator(const MenuAccelerator& accelerator);

class MenuBar {
 public:
  using Activate = std::function<void(const MenuNode& item)>;

  // Builds the model and actions of `root`; `activate` runs for the item chosen.
  MenuBar(MenuNode root, Activate activate);
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;
  ~MenuBar();

  // Puts the actions and shortcuts on the window (taking them off the window they were on).
  void attach(GtkWindow* window);
  // The item at the path of titles, as the user would choose it; false when there is none or
  // it is disabled.
  bool activate(const std::vector<std::string>& path);
  enum class Choice { chosen, noSuchItem, disabled };
  // The same, saying why nothing was chosen. An item with a submenu has no action of its own:
  // choosing it does nothing. An empty path names no item.
  Choice choose(const std::vector<std::string>& path);
  // The menu bar attached to `window`; none when it has none.
  static MenuBar* attachedTo(GtkWindow* window);

  const MenuNode& root() const { return root_; }
  GMenuModel* model() const { return G_MENU_MODEL(model_.get()); }
  GActionGroup* actions() const { return G_ACTION_GROUP(actions_.get()); }

 private:
  void detach();

  MenuNode root_;
  Activate activate_;
  app::GObjectPtr<GMenu> model_;
  app::GObjectPtr<GSimpleActionGroup> actions_;
  app::GObjectPtr<GtkEventController> shortcuts_;
  GtkWindow* window_ = nullptr;
};

// The application's menus offered from inside a window (which has no menu bar of its own to show):
// the model of the menu bar attached to the window, so the items, their enabled and checked states
// (the window's "menu" actions) and their accelerators are the menu bar's.
//
// A button that pops the menus up; it holds the menus attached at the time it is made, and is
// insensitive when the window has none.
GtkWidget* makeWindowMenuButton(GtkWindow* window);
// Pops the menus up at the point (x, y) of `anchor`, a widget of the window; the popover, or
// nothing when the window has no menus. The popover is the anchor's until it closes.
GtkWidget* popUpWindowMenu(GtkWindow* window, GtkWidget* anchor, double x, double y);

}  // namespace tarvo
