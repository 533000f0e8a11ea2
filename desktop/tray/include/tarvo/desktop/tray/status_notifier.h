#pragma once
// A tray icon with a menu on the session bus: a StatusNotifierItem whose menu is served over
// com.canonical.dbusmenu. It registers with the tray host (org.kde.StatusNotifierWatcher) whenever
// one appears; without a session bus it says so once and stays inert.

#include "tarvo/desktop/tray/tray_model.h"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::tray {

// One icon size as the item publishes it: width, height and ARGB32 pixels in network byte order.
struct IconPixmap {
  int width = 0;
  int height = 0;
  std::string argb;
};

class StatusNotifierItem {
 public:
  struct Handlers {
    // The host is about to show the menu.
    std::function<void()> menuWillOpen;
    // A menu entry was chosen.
    std::function<void(const TrayMenuItem& item)> chosen;
  };

  // Null (after one line on stderr) when there is no session bus.
  static std::unique_ptr<StatusNotifierItem> create(std::string title, std::vector<IconPixmap> icon, Handlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Replaces the menu. `iconBytes` gives an entry's loaded image (PNG or another encoded image).
  void setMenu(std::vector<TrayMenuItem> items, const std::function<const std::string*(const std::string&)>& iconBytes);

  // The bus name the item is published under.
  const std::string& busName() const { return busName_; }
  bool registered() const { return registered_; }
  std::uint32_t revision() const { return revision_; }

 private:
  StatusNotifierItem(GDBusConnection* connection, std::string title, std::vector<IconPixmap> icon, Handlers handlers);
  struct Entry {
    TrayMenuItem item;
    std::vector<int> children;
    std::string iconBytes;
  };
  int addEntry(const TrayMenuItem& item, const std::function<const std::string*(const std::string&)>& iconBytes);
  GVariant* layout(int id, int depth) const;
  GVariant* properties(int id) const;
  GVariant* itemProperty(const std::string& name) const;
  void watcherAppeared();

  static void itemMethod(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                         GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* itemGet(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                           gpointer self);
  static void menuMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* menuGet(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                           gpointer self);

  GDBusConnection* connection_;
  std::string title_;
  std::vector<IconPixmap> icon_;
  Handlers handlers_;
  std::string busName_;
  unsigned ownerId_ = 0;
  unsigned watchId_ = 0;
  unsigned itemObject_ = 0;
  unsigned menuObject_ = 0;
  bool registered_ = false;
  std::uint32_t revision_ = 0;
  std::map<int, Entry> entries_;
  GCancellable* cancellable_;
};

}  // namespace tarvo::tray
