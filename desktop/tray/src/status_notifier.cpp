/*
 * Puts a tray icon and its menu on the session bus and answers the tray host from a table held in
 * memory. setMenu() flattens the menu tree into numbered entries, raises the revision and signals
 * the change; the host then reads the entries back through GetLayout and reports clicks as events,
 * which reach the owner through the handlers. Watching the host's bus name drives registration, so
 * a host may come and go. The bus callbacks carry a plain pointer to the object, so the destructor
 * has to undo each registration. The table has no lock: menus must be set on the thread whose main
 * loop delivers the bus calls.
 */
#include "tarvo/desktop/tray/status_notifier.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace tarvo::tray {
namespace {

// Registration passes only a bus name, and hosts then look for the item at this fixed path.
constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* menuPath = "/MenuBar";
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description before a handler runs, so the handlers
// unpack their parameters without testing types. A new method needs an entry here and a branch in
// menuMethod(); a new property needs one here and in itemGet() or menuGet().
constexpr const char* introspection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
  <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
  <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
 </interface>
</node>)xml";

// Interface lookups return pointers into this node, so callers must not release it.
GDBusNodeInfo* interfaces() {
  // Parsed once; the description is immutable and lives as long as the process.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
  return info;
}

// The result is floating, for the caller to place in a reply. An empty list gives a valid empty
// array, which the tooltip relies on.
GVariant* pixmaps(const std::vector<IconPixmap>& icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& size : icon) {
    // Copies the pixels, so the value does not depend on icon_ afterwards. The final 1 is the size
    // of one element in bytes.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, size.argb.data(), size.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", size.width, size.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(std::string title, std::vector<IconPixmap> icon,
                                                               Handlers handlers) {
  // The application already asked for the session bus when it registered: use its answer.
  // A second attempt without a bus costs a connection timeout (or a bus launch) at start-up.
  GApplication* application = g_application_get_default();
  if (application && g_application_get_is_registered(application)) {
    // Borrowed from the application, so a reference is added below. Both ways of getting a
    // connection thus hand the constructor one reference, which the destructor gives back.
    GDBusConnection* shared = g_application_get_dbus_connection(application);
    if (!shared) {
      std::fputs("[host] no session bus, the tray is not shown\n", stderr);
      return nullptr;
    }
    return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(
        G_DBUS_CONNECTION(g_object_ref(shared)), std::move(title), std::move(icon), std::move(handlers)));
  }
  GError* error = nullptr;
  // Blocks until the bus answers. Reached only when the process has no registered application to
  // ask.
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) {
    std::fprintf(stderr, "[host] no session bus, the tray is not shown: %s\n", error ? error->message : "unknown");
    g_clear_error(&error);
    return nullptr;
  }
  return std::unique_ptr<StatusNotifierItem>(
      new StatusNotifierItem(connection, std::move(title), std::move(icon), std::move(handlers)));
}

// Takes over the caller's reference to the connection. Process 4321 publishes the name
// org.kde.StatusNotifierItem-4321-1; since the ending and the object paths are fixed, a process
// can hold only one item on a connection.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, std::string title, std::vector<IconPixmap> icon,
                                       Handlers handlers)
    : connection_(connection),
      title_(std::move(title)),
      icon_(std::move(icon)),
      handlers_(std::move(handlers)),
      busName_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
      cancellable_(g_cancellable_new()) {
  // No setter in either table: every property in the description is read-only.
  static const GDBusInterfaceVTable itemTable{itemMethod, itemGet, nullptr, {}};
  static const GDBusInterfaceVTable menuTable{menuMethod, menuGet, nullptr, {}};
  // The objects are exported before the name is requested, so whoever sees the name finds the item
  // and menu behind it.
  itemObject_ = g_dbus_connection_register_object(
      connection_, itemPath, g_dbus_node_info_lookup_interface(interfaces(), "org.kde.StatusNotifierItem"), &itemTable,
      this, nullptr, nullptr);
  menuObject_ = g_dbus_connection_register_object(
      connection_, menuPath, g_dbus_node_info_lookup_interface(interfaces(), "com.canonical.dbusmenu"), &menuTable,
      this, nullptr, nullptr);
  // Entry 0 is the root of the menu. It exists from the start, so a host asking for the layout
  // before the first setMenu() gets an empty menu and not an error.
  entries_[0] = Entry{};
  ownerId_ = g_bus_own_name_on_connection(connection_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                          nullptr, nullptr);
  // Registered with every tray host that appears, also one that starts after the program.
  watchId_ = g_bus_watch_name_on_connection(
      connection_, watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer self) {
        static_cast<StatusNotifierItem*>(self)->watcherAppeared();
      },
      [](GDBusConnection*, const char*, gpointer self) {
        // Also runs at the start when nobody owns the host's name, which is when the line is
        // useful. A host that leaves after a successful registration only resets the flag; the
        // next one to appear is registered with again.
        auto* item = static_cast<StatusNotifierItem*>(self);
        if (!item->registered_)
          std::fputs("[host] no tray host on the session bus: the tray is not shown until one starts\n", stderr);
        item->registered_ = false;
      },
      this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Comes first: a registration call still pending then ends with a cancelled error, and its
  // callback does not touch the object that is going away.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_bus_unwatch_name(watchId_);
  g_bus_unown_name(ownerId_);
  g_dbus_connection_unregister_object(connection_, itemObject_);
  g_dbus_connection_unregister_object(connection_, menuObject_);
  // Last, because the calls above still use the connection.
  g_object_unref(connection_);
}

// Runs each time a host takes the watched name, so a restarted host learns of the item too. The
// call does not block; registered_ changes only when a reply arrives.
void StatusNotifierItem::watcherAppeared() {
  g_dbus_connection_call(
      connection_, watcherName, "/StatusNotifierWatcher", watcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The object is reached only after a successful reply. The error path must not use `data`,
        // because it also runs for calls cancelled by the destructor.
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          static_cast<StatusNotifierItem*>(data)->registered_ = true;
          g_variant_unref(reply);
        } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          std::fprintf(stderr, "[host] the tray host refused the tray: %s\n", error->message);
        }
        g_clear_error(&error);
      },
      this);
}

// Numbers the tree depth first, parents before children. With the root as 0, an entry A holding B
// and C, followed by D, gets A = 1, B = 2, C = 3, D = 4. The root must already be in the table, or
// the first entry would take its number.
int StatusNotifierItem::addEntry(const TrayMenuItem& item,
                                 const std::function<const std::string*(const std::string&)>& iconBytes) {
  const int id = static_cast<int>(entries_.size());
  Entry entry;
  entry.item = item;
  // The children get entries of their own and are linked by id, so the nested copies are dropped.
  entry.item.submenu.clear();
  if (item.iconURL && iconBytes) {
    // The bytes are copied, so the pointer need only last for this call. An icon that is not
    // loaded leaves them empty, and the entry is published without an image.
    if (const std::string* bytes = iconBytes(*item.iconURL)) entry.iconBytes = *bytes;
  }
  // Stored before the children are added: the next id is the table's size, so a child would
  // otherwise receive its parent's number.
  entries_[id] = std::move(entry);
  for (const auto& child : item.submenu) {
    int childId = addEntry(child, iconBytes);
    entries_[id].children.push_back(childId);
  }
  return id;
}

// Rebuilds the table from nothing and hands out the ids afresh, so an id has a meaning only within
// one revision. References into the old table end here, which matters to handlers that call this
// while a click is being handled.
void StatusNotifierItem::setMenu(std::vector<TrayMenuItem> items,
                                 const std::function<const std::string*(const std::string&)>& iconBytes) {
  entries_.clear();
  entries_[0] = Entry{};
  std::vector<int> top;
  for (const auto& item : items) top.push_back(addEntry(item, iconBytes));
  entries_[0].children = std::move(top);
  // Raised before the signal, so that the number announced is the one GetLayout returns next.
  // AboutToShow also compares it to tell whether the menu was rebuilt.
  ++revision_;
  // Without a destination the signal goes to every listener. The second value is the parent whose
  // layout changed: 0 stands for the whole menu.
  g_dbus_connection_emit_signal(connection_, nullptr, menuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                g_variant_new("(ui)", revision_, 0), nullptr);
}

// Builds a new floating dictionary on each call. An unknown id gives an empty one, so callers that
// must tell the two apart check the table first.
GVariant* StatusNotifierItem::properties(int id) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  auto found = entries_.find(id);
  if (found == entries_.end()) return g_variant_builder_end(&builder);
  const Entry& entry = found->second;
  const TrayMenuItem& item = entry.item;
  // The root has no menu item behind it: it takes the tray's title and is marked as a submenu even
  // while it has no children.
  if (id == 0) {
    g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
    g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(title_.c_str()));
    return g_variant_builder_end(&builder);
  }
  // A separator carries its type alone; the host applies the protocol's defaults for the rest.
  if (item.separator) {
    g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
    return g_variant_builder_end(&builder);
  }
  g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(item.title.c_str()));
  g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
  g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(true));
  // An entry without a toggle type is a plain one, so the state is sent only for checkable
  // entries, where 0 shows an unchecked box.
  if (item.checkable) {
    g_variant_builder_add(&builder, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
    g_variant_builder_add(&builder, "{sv}", "toggle-state", g_variant_new_int32(item.checked ? 1 : 0));
  }
  if (!entry.children.empty())
    g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
  // Menu entries have no tooltips in this protocol: the description hosts read out carries it.
  if (item.tooltip)
    g_variant_builder_add(&builder, "{sv}", "accessible-desc", g_variant_new_string(item.tooltip->c_str()));
  if (!item.keyEquivalent.empty()) {
    // The protocol takes a list of key presses, each a list of modifiers followed by the key: the
    // key "q" becomes [["Control", "q"]].
    const char* shortcut[] = {"Control", item.keyEquivalent.c_str(), nullptr};
    GVariant* keys = g_variant_new_strv(shortcut, -1);
    g_variant_builder_add(&builder, "{sv}", "shortcut", g_variant_new_array(G_VARIANT_TYPE("as"), &keys, 1));
  }
  if (!entry.iconBytes.empty()) {
    g_variant_builder_add(
        &builder, "{sv}", "icon-data",
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, entry.iconBytes.data(), entry.iconBytes.size(), 1));
  }
  return g_variant_builder_end(&builder);
}

// Depth 0 gives the entry alone, 1 adds its direct children, and a negative depth the whole tree.
// Asked for the root with depth 1, the children are built with depth 0 and so list none of their
// own, though children-display still marks those that have some.
GVariant* StatusNotifierItem::layout(int id, int depth) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  auto found = entries_.find(id);
  if (found != entries_.end() && depth != 0) {
    for (int child : found->second.children)
      g_variant_builder_add(&children, "v", layout(child, depth < 0 ? -1 : depth - 1));
  }
  // Ends the children's builder and takes over the floating properties, so neither needs releasing
  // here.
  return g_variant_new("(i@a{sv}av)", id, properties(id), &children);
}

// Null stands for an unknown name, which itemGet() turns into a bus error.
GVariant* StatusNotifierItem::itemProperty(const std::string& name) const {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string("tarvo");
  if (name == "Title") return g_variant_new_string(title_.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "IconName") return g_variant_new_string("");
  if (name == "IconPixmap") return pixmaps(icon_);
  // The fields are icon name, icon pixels, title and description; only the title is filled in with
  // text.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), title_.c_str(), "");
  // Tells the host to open the menu on a click instead of calling Activate.
  if (name == "ItemIsMenu") return g_variant_new_boolean(true);
  if (name == "Menu") return g_variant_new_object_path(menuPath);
  return nullptr;
}

// Answers all four methods alike. Null stands for an empty reply, which fits because none of them
// declares a result.
void StatusNotifierItem::itemMethod(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                                    GDBusMethodInvocation* invocation, gpointer) {
  // The item is a menu: clicks open the menu, which the host asks for itself.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// GDBus expects either a value or a set error, never neither. It takes over the floating value.
GVariant* StatusNotifierItem::itemGet(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                      GError** error, gpointer self) {
  GVariant* value = static_cast<StatusNotifierItem*>(self)->itemProperty(name);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

// These values are constant, so the object itself is not needed.
GVariant* StatusNotifierItem::menuGet(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                      GError** error, gpointer) {
  const std::string property = name;
  if (property == "Version") return g_variant_new_uint32(3);
  if (property == "TextDirection") return g_variant_new_string("ltr");
  if (property == "Status") return g_variant_new_string("normal");
  if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// Each path must answer the invocation exactly once: the return calls give up the reference, so it
// cannot be used after them, and a path without one would leave the host waiting for its timeout.
void StatusNotifierItem::menuMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string name = method;
  if (name == "GetLayout") {
    int parent = 0, depth = -1;
    // The list of wanted property names is skipped: each entry is sent with all of its properties,
    // whatever the host asked for.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
    if (!self->entries_.contains(parent)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d", parent);
      return;
    }
    // The revision goes along so that the host can match the layout to the LayoutUpdated signal
    // that announced it.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", self->revision_, self->layout(parent, depth)));
  } else if (name == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai@as)", &ids, nullptr);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
    int id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      // Ids that are not in the table, such as those of a longer earlier menu, are left out
      // without failing the whole request.
      if (self->entries_.contains(id)) g_variant_builder_add(&builder, "(i@a{sv})", id, self->properties(id));
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
  } else if (name == "GetProperty") {
    int id = 0;
    const char* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    // The lookup does not consume the floating dictionary, so it is sunk here and released
    // afterwards; the value found holds its own reference. An unknown id gives an empty dictionary
    // and thus the same error as an unknown property.
    GVariant* all = g_variant_ref_sink(self->properties(id));
    GVariant* value = g_variant_lookup_value(all, property, nullptr);
    g_variant_unref(all);
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s",
                                            property);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event" || name == "EventGroup") {
    // Single and grouped events share the loop below. The names are copied into strings because
    // replying gives up the invocation, which owns the parameters they point into.
    std::vector<std::pair<int, std::string>> events;
    if (name == "Event") {
      int id = 0;
      const char* event = nullptr;
      g_variant_get(parameters, "(i&s@vu)", &id, &event, nullptr, nullptr);
      events.emplace_back(id, event);
    } else {
      GVariantIter* group = nullptr;
      g_variant_get(parameters, "(a(isvu))", &group);
      int id = 0;
      const char* event = nullptr;
      while (g_variant_iter_next(group, "(i&s@vu)", &id, &event, nullptr, nullptr)) events.emplace_back(id, event);
      g_variant_iter_free(group);
    }
    // Reply first: a chosen entry may rebuild the menu or end the program.
    if (name == "Event") g_dbus_method_invocation_return_value(invocation, nullptr);
    else
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    for (const auto& [id, event] : events) {
      // Looked up anew for each event, since the handler for the one before may have rebuilt the
      // table.
      auto found = self->entries_.find(id);
      // Hosts also report hovering, opening and closing; only clicks count, and a click on the
      // root means nothing.
      if (event != "clicked" || found == self->entries_.end() || id == 0) continue;
      // A copy, because the handler may call setMenu(), which clears the table while the item is
      // still in use.
      TrayMenuItem chosen = found->second.item;
      // Checked here too and not left to the host: disabled entries, separators and entries
      // without an action never reach the handler.
      if (chosen.enabled && !chosen.separator && chosen.action != TrayMenuItem::Action::none && self->handlers_.chosen)
        self->handlers_.chosen(chosen);
    }
  } else if (name == "AboutToShow") {
    int id = 0;
    g_variant_get(parameters, "(i)", &id);
    // The handler may rebuild the menu before the reply is sent. If the revision goes from 5 to 6
    // meanwhile, the answer is true and the host fetches the layout again. For a submenu the
    // handler is not run and the answer is false.
    const std::uint32_t before = self->revision_;
    if (id == 0 && self->handlers_.menuWillOpen) self->handlers_.menuWillOpen();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", self->revision_ != before));
  } else if (name == "AboutToShowGroup") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai)", &ids);
    int id = 0;
    // Only the root matters, and the handler runs once however often it is listed. For the ids 3
    // and 0 it runs once, and the answer names 0 if the menu was rebuilt, which covers the submenu
    // as well.
    bool root = false;
    while (g_variant_iter_next(ids, "i", &id)) root = root || id == 0;
    g_variant_iter_free(ids);
    const std::uint32_t before = self->revision_;
    if (root && self->handlers_.menuWillOpen) self->handlers_.menuWillOpen();
    GVariantBuilder updates;
    g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
    if (self->revision_ != before) g_variant_builder_add(&updates, "i", 0);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@ai@ai)", g_variant_builder_end(&updates),
                                                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    // Each method in the description has a branch above, so this answers only one that is added
    // there without a branch.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
  }
}

}  // namespace tarvo::tray
