// The menu tree on GTK: a GMenuModel with one action per item, GTK accelerators, and items
// reached by their path of titles.

#include "tarvo/desktop/host/menu_bar.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(MenuBar, AcceleratorsInGtkTerms) {
  struct Case {
    const char* text;
    std::optional<std::string> gtk;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+R", "<Control><Shift>r"},
      {"Cmd+,", "<Control>comma"},
      {"Ctrl+Alt+Left", "<Control><Alt>Left"},
      {"Shift+Right", "<Shift>Right"},
      {"F", "f"},
      {"CmdOrCtrl+", std::nullopt},
  };
  for (const auto& c : cases) {
    auto accelerator = parseAccelerator(c.text);
    ASSERT_TRUE(accelerator) << c.text;
    EXPECT_EQ(gtkAccelerator(*accelerator), c.gtk) << c.text;
  }
}

TEST(MenuBar, ItemsBecomeActionsReachedByPath) {
  ASSERT_TRUE(gtk_init_check()) << "run under tools/with-xvfb";
  auto templates = nlohmann::json::parse(R"([
        {"label": "View", "items": [
            {"label": "Reload", "action": "reload", "accelerator": "CmdOrCtrl+R"},
            {"type": "separator"},
            {"label": "Bezels", "action": "toggle-bezels", "checked": true},
            {"label": "Off", "action": "off", "enabled": false}
        ]}
    ])");
  MenuNode root{false, "Main", {}, nullptr, false, {}, false, true, true, menuItems(templates)};
  std::vector<std::string> chosen;
  MenuBar bar(root, [&](const MenuNode& item) { chosen.push_back(*item.action); });

  GMenuModel* model = bar.model();
  ASSERT_EQ(g_menu_model_get_n_items(model), 1);
  GMenuModel* view = g_menu_model_get_item_link(model, 0, G_MENU_LINK_SUBMENU);
  ASSERT_TRUE(view);
  EXPECT_EQ(g_menu_model_get_n_items(view), 2) << "the separator splits the menu into two sections";
  GMenuModel* first = g_menu_model_get_item_link(view, 0, G_MENU_LINK_SECTION);
  ASSERT_TRUE(first);
  char* accel = nullptr;
  ASSERT_TRUE(g_menu_model_get_item_attribute(first, 0, "accel", "s", &accel));
  EXPECT_STREQ(accel, "<Control>r");
  g_free(accel);
  g_object_unref(first);
  g_object_unref(view);

  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  bar.attach(window);
  GActionGroup* group = bar.actions();
  EXPECT_FALSE(g_action_group_get_action_enabled(group, "item-2")) << "a disabled item's action is disabled";
  GVariant* state = g_action_group_get_action_state(group, "item-1");
  ASSERT_TRUE(state) << "a checked item shows its check mark";
  EXPECT_TRUE(g_variant_get_boolean(state));
  g_variant_unref(state);

  // As the menu bar and the shortcuts name them: through the window.
  EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(window), "menu.item-0", nullptr));
  EXPECT_TRUE(bar.activate({"View", "Bezels"}));
  EXPECT_FALSE(bar.activate({"View", "Off"}));
  EXPECT_FALSE(bar.activate({"View", "Nothing"}));
  EXPECT_EQ(chosen, std::vector<std::string>({"reload", "toggle-bezels"}));

  // An automation client's choice says why nothing happened; it finds the bar by its window.
  EXPECT_EQ(MenuBar::attachedTo(window), &bar);
  struct Case {
    std::vector<std::string> path;
    MenuBar::Choice choice;
  };
  for (const Case& c : std::vector<Case>{{{"View", "Reload"}, MenuBar::Choice::chosen},
                                         {{"View", "Off"}, MenuBar::Choice::disabled},
                                         {{"View", "Nothing"}, MenuBar::Choice::noSuchItem},
                                         {{"Nothing", "Reload"}, MenuBar::Choice::noSuchItem},
                                         {{}, MenuBar::Choice::noSuchItem},
                                         {{"View"}, MenuBar::Choice::chosen}})
    EXPECT_EQ(bar.choose(c.path), c.choice) << (c.path.empty() ? "(empty)" : c.path.back());
  EXPECT_EQ(chosen, std::vector<std::string>({"reload", "toggle-bezels", "reload"}))
      << "only the enabled item without a submenu acts";
  gtk_window_destroy(window);
  GtkWindow* other = GTK_WINDOW(gtk_window_new());
  EXPECT_EQ(MenuBar::attachedTo(other), nullptr);
  {
    MenuBar second(root, nullptr);
    second.attach(other);
    EXPECT_EQ(MenuBar::attachedTo(other), &second);
  }
  EXPECT_EQ(MenuBar::attachedTo(other), nullptr) << "a destroyed bar leaves its window";
  gtk_window_destroy(other);
}

// A window shows no menu bar: its frame strip's menu button and its bezel's context menu offer the
// menu bar's own model, so items, check marks, disabled items and accelerators are the menu bar's,
// and a choice acts through the same actions. Without menus neither offers anything.
TEST(MenuBar, TheWindowOffersTheMenuBarsMenus) {
  ASSERT_TRUE(gtk_init_check()) << "run under tools/with-xvfb";
  auto templates = nlohmann::json::parse(R"([
        {"label": "View", "items": [
            {"label": "Reload", "action": "reload", "accelerator": "CmdOrCtrl+R"},
            {"label": "Bezels", "action": "toggle-bezels", "checked": true},
            {"label": "Off", "action": "off", "enabled": false}
        ]}
    ])");
  MenuNode root{false, "Main", {}, nullptr, false, {}, false, true, true, menuItems(templates)};
  std::vector<std::string> chosen;
  MenuBar bar(root, [&](const MenuNode& item) { chosen.push_back(*item.action); });
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(box, 300, 300);
  gtk_window_set_child(window, box);

  GtkWidget* without = makeWindowMenuButton(window);
  gtk_box_append(GTK_BOX(box), without);
  EXPECT_FALSE(gtk_widget_get_sensitive(without)) << "no menus: nothing to offer";
  EXPECT_EQ(gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(without)), nullptr);
  EXPECT_EQ(popUpWindowMenu(window, box, 20, 20), nullptr);

  bar.attach(window);
  GtkWidget* button = makeWindowMenuButton(window);
  gtk_box_append(GTK_BOX(box), button);
  EXPECT_TRUE(gtk_widget_get_sensitive(button));
  EXPECT_EQ(gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(button)), bar.model());
  gtk_window_present(window);
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);

  GtkWidget* menu = popUpWindowMenu(window, box, 20, 20);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(GTK_IS_POPOVER_MENU(menu));
  EXPECT_EQ(gtk_popover_menu_get_menu_model(GTK_POPOVER_MENU(menu)), bar.model());
  EXPECT_EQ(gtk_widget_get_parent(menu), box);
  EXPECT_TRUE(gtk_widget_get_visible(menu));
  // Both reach the window's menu actions: what they choose is the menu bar's item.
  EXPECT_TRUE(gtk_widget_activate_action(menu, "menu.item-0", nullptr));
  EXPECT_TRUE(gtk_widget_activate_action(button, "menu.item-1", nullptr));
  gtk_widget_activate_action(menu, "menu.item-2", nullptr);  // disabled: nothing happens
  EXPECT_EQ(chosen, std::vector<std::string>({"reload", "toggle-bezels"}));

  // One menu at a time: a second pop-up closes the first, which leaves its anchor.
  GtkWidget* second = popUpWindowMenu(window, box, 40, 40);
  ASSERT_TRUE(second);
  g_object_ref(menu);
  for (int i = 0; i < 50 && gtk_widget_get_parent(menu); ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(gtk_widget_get_parent(menu), nullptr);
  EXPECT_EQ(gtk_widget_get_parent(second), box);
  g_object_unref(menu);
  gtk_popover_popdown(GTK_POPOVER(second));
  gtk_window_destroy(window);
}

}  // namespace
}  // namespace tarvo
