// The actions of a product window: what its menus and the page's actions do here, the confirming
// sheets, and the menu bar.
#include "product_device_model_class.h"

#include "app/GObjectPtr.h"

#include <cstdio>

namespace tarvo {

// A link set on the product takes over the whole job, and the window's own bar is then left as it
// is.
void ProductDeviceModel::installMenu() {
  if (product_->links.installMenu) {
    product_->links.installMenu();
    return;
  }
  // Rebuilt from scratch each time: nothing of an earlier menu survives.
  menuBar_ = std::make_unique<MenuBar>(product_->menuBar(), [this](const MenuNode& item) { menuChosen(item); });
  // Attached only after the assignment has destroyed the earlier bar: that bar's detach() removes
  // the window's "menu" action group, which would otherwise be the new one's.
  menuBar_->attach(window());
}

// Fills the product's table of actions with closures over this model. They look up the bridge, the
// page and the window when called, not now, so they keep working when a bridge is made again and
// do nothing while one is absent.
void ProductDeviceModel::installActionHooks() {
  auto& actions = product_->actions;
  actions.evaluate = [this](const std::string& script) {
    if (bridge_) bridge_->evaluateInTrustedPage(script);
  };
  actions.reloadPage = [this] {
    if (web_) webkit_web_view_reload(web_->get());
  };
  actions.minimize = [this] {
    if (GtkWindow* window = this->window()) gtk_window_minimize(window);
  };
  actions.copyText = [](const std::string& text) {
    if (GdkDisplay* display = gdk_display_get_default())
      gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
  };
  actions.openFolder = [](const std::string& folder) {
    app::GUniquePtr<char> uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
    if (uri && !g_app_info_launch_default_for_uri(uri.get(), nullptr, nullptr))
      std::fprintf(stderr, "[host] could not open %s\n", folder.c_str());
  };
  actions.writeSettings = [](const nlohmann::json& settings) {
    return writeConfig({{"settings", settings}}).has_value();
  };
  actions.windowFloating = [this] { return jsonBool(jsonMember(product_->state(), "stayOnTop")); };
  actions.confirm = [this](const std::string& action, std::function<void()> confirmed) {
    confirmAction(action, std::move(confirmed));
  };
  actions.clearData = [this](const std::string& data, const std::string& kind,
                             std::function<void(std::optional<std::string>)> done) {
    // The callback is answered on this path too, with an error, so the caller is not left waiting.
    if (!clearData_ || !web_) {
      done(std::string("window closed"));
      return;
    }
    clearData_(web_->get(), websiteDataTypes(data), kind, std::move(done));
  };
}

// Returns at once; the answer comes later through the dialog's response. The given function runs
// only if the user presses the confirming button, and cancelling or closing the sheet drops it.
// Any action other than the two named ones gets the wording for deleting a profile.
void ProductDeviceModel::confirmAction(const std::string& action, std::function<void()> confirmed) {
  const std::string& profile = product_->profile();
  std::string message, detail, button;
  if (action == "erase-all") {
    message = "Erase All Content and Settings";
    detail =
        "Apps, accounts, cookies, cached data, and simulated device settings will be cleared, then this "
        "simulator reloads.";
    button = "Erase";
  } else if (action == "profile-clear") {
    message = "Clear profile \u201c" + profile + "\u201d?";
    detail = "Its apps, accounts, cookies and cached data are cleared.";
    button = "Clear";
  } else {
    message = "Delete profile \u201c" + profile + "\u201d?";
    detail = "Its apps, accounts, cookies and cached data are removed.";
    button = "Delete";
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* sheet =
      gtk_message_dialog_new(window(), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(sheet), "%s", detail.c_str());
  // If the window goes while the question is open, the sheet goes too and nothing is confirmed.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(sheet), TRUE);
  gtk_dialog_add_button(GTK_DIALOG(sheet), "Cancel", 1000);
  gtk_dialog_add_button(GTK_DIALOG(sheet), button.c_str(), 1001);
  G_GNUC_END_IGNORE_DEPRECATIONS
  auto* held = new std::function<void()>(std::move(confirmed));
  // The function lives on the heap because the response arrives after this method has returned.
  // The signal's closure owns it and frees it when the closure itself goes.
  g_signal_connect_data(
      sheet, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
        auto* confirmed = static_cast<std::function<void()>*>(data);
        // The sheet is gone before the action runs. The function is still valid afterwards,
        // because GLib holds the closure for the length of the call.
        gtk_window_destroy(GTK_WINDOW(dialog));
        if (response == 1001 && *confirmed) (*confirmed)();
      }),
      held, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(sheet));
}

// Standard items are handled here and never reach the product; a standard name that matches
// nothing below does nothing. Other items go to the product with their payload. Items without an
// action, and choices made after closing, are ignored.
void ProductDeviceModel::menuChosen(const MenuNode& item) {
  if (!item.action || closed_) return;
  const std::string& action = *item.action;
  if (item.standard) {
    // The toolkit's own commands: editing in the page, and the application's windows.
    static const std::pair<const char*, const char*> editing[] = {
        {"copy", WEBKIT_EDITING_COMMAND_COPY},   {"cut", WEBKIT_EDITING_COMMAND_CUT},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"undo", WEBKIT_EDITING_COMMAND_UNDO},
        {"redo", WEBKIT_EDITING_COMMAND_REDO},   {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
    for (const auto& [name, command] : editing)
      if (action == name && web_) webkit_web_view_execute_editing_command(web_->get(), command);
    // Both commands minimize this window alone; other windows are not touched.
    if (action == "hide" || action == "hide-others")
      if (GtkWindow* window = this->window()) gtk_window_minimize(window);
    if (action == "bring-all-to-front" || action == "unhide") {
      GListModel* windows = gtk_window_get_toplevels();
      for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        // The list hands out a new reference with each item, so each one is released after use.
        auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
        if (gtk_widget_get_visible(GTK_WIDGET(window))) gtk_window_present(window);
        g_object_unref(window);
      }
    }
    return;
  }
  product_->performAction(action, item.payload);
}

// Maps the name used by the settings to WebKit's flags. A name not listed falls through to all
// website data, so a new, narrower kind needs its own line here or choosing it would clear
// everything.
WebKitWebsiteDataTypes ProductDeviceModel::websiteDataTypes(const std::string& data) {
  if (data == "caches")
    return WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE);
  if (data == "local-storage") return WEBKIT_WEBSITE_DATA_LOCAL_STORAGE;
  if (data == "indexeddb") return WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES;
  if (data == "service-workers") return WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS;
  return WEBKIT_WEBSITE_DATA_ALL;
}

}  // namespace tarvo
