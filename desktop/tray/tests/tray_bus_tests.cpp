// The tray on a private session bus: it registers with a fake tray host, serves its menu over
// the menu protocol, and acts on the host's clicks.
#include "tarvo/desktop/tray/desktop_tray.h"
#include "tarvo/desktop/tray/start_at_login.h"
#include "tarvo/desktop/tray/status_notifier.h"

#include "test_home.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace tarvo::tray {
namespace {

namespace fs = std::filesystem;

// Declares only the one call an item makes to announce itself to the host.
constexpr const char* watcherXML = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
</interface></node>)";

// Runs the main context until the condition holds or five seconds pass.
bool pumpUntil(const std::function<bool()>& done) {
  // The loop's iterations don't block, so the deadline is checked even when no event arrives. The
  // last call to done() also counts a condition met just as time ran out.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

// enabled and toggleState start at the values the menu protocol gives to properties left out of a
// reply: enabled, and -1 for a row that has no toggle state.
struct MenuEntry {
  int id = 0;
  std::string type;
  std::string label;
  bool enabled = true;
  int toggleState = -1;
  std::vector<MenuEntry> children;
};

// Reads one node as id, properties and children, then calls itself for each child, so the whole
// tree is copied and outlives the reply.
MenuEntry parseLayout(GVariant* node) {
  MenuEntry entry;
  GVariant* properties = nullptr;
  GVariantIter* children = nullptr;
  g_variant_get(node, "(i@a{sv}av)", &entry.id, &properties, &children);
  const char* text = nullptr;
  // "&s" borrows the text from properties, so it's copied into the entry before properties is
  // released below.
  if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
  if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
  gboolean enabled = TRUE;
  if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
  // A failed lookup leaves its target untouched, so a row without this property keeps -1.
  g_variant_lookup(properties, "toggle-state", "i", &entry.toggleState);
  GVariant* child = nullptr;
  while (g_variant_iter_next(children, "v", &child)) {
    entry.children.push_back(parseLayout(child));
    // Each step of the iterator hands out a new reference, which has to be released here.
    g_variant_unref(child);
  }
  g_variant_iter_free(children);
  g_variant_unref(properties);
  return entry;
}

// The fake host and the tray share one thread and its main context, so calls and replies between
// them move only while that context runs. Tests therefore wait through pumpUntil and don't block.
class TrayOnTheBus : public ::testing::Test {
 protected:
  test::TemporaryHome home;
  fs::path config;
  GTestDBus* bus = nullptr;
  GDBusConnection* host = nullptr;  // the fake tray host's own connection
  GDBusNodeInfo* watcherInfo = nullptr;
  unsigned watcherObject = 0;
  unsigned watcherName = 0;
  std::vector<std::string> registrations;
  std::shared_ptr<DesktopTrayItem> tray;
  int quits = 0;

  // The order matters: the private bus has to be up, with its address in the environment, before
  // the tray is made, and the watcher is set up before a test calls start().
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvo-tray-config-XXXXXX").string();
    config = mkdtemp(pattern.data());
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    // A connection of its own, not the shared session one, gives the host a separate unique name,
    // so its calls cross the bus as those of another program would.
    host = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    watcherInfo = g_dbus_node_info_new_for_xml(watcherXML, nullptr);
    static const GDBusInterfaceVTable table{[](GDBusConnection*, const char*, const char*, const char*, const char*,
                                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
                                              const char* service = nullptr;
                                              g_variant_get(parameters, "(&s)", &service);
                                              // self is the fixture handed over at registration,
                                              // which is why TearDown unregisters the object
                                              // before the fixture goes. The text is borrowed from
                                              // the parameters and copied here.
                                              static_cast<TrayOnTheBus*>(self)->registrations.emplace_back(service);
                                              g_dbus_method_invocation_return_value(invocation, nullptr);
                                            },
                                            nullptr,
                                            nullptr,
                                            {}};
    watcherObject = g_dbus_connection_register_object(host, "/StatusNotifierWatcher", watcherInfo->interfaces[0],
                                                      &table, this, nullptr, nullptr);
    bool owned = false;
    watcherName = g_bus_own_name_on_connection(host, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                               nullptr, nullptr, nullptr, nullptr);
    (void)owned;

    DesktopTrayItem::Services services;
    services.readyURL = [] { return std::nullopt; };  // no daemon
    // Reports ready at once, so nothing is launched.
    services.startRuntime = [](std::function<void()> ready) { ready(); };
    services.quit = [this] { ++quits; };
    services.executable = "/opt/tarvo/bin/tarvo-desktop";
    tray = DesktopTrayItem::create(services);
    DesktopTrayCallbacks callbacks;
    callbacks.deviceChoices = [] {
      return std::optional(
          nlohmann::json::parse(R"([{"name":"Phone","model":"phone-1"},{"name":"Tablet","model":"tablet-1"}])"));
    };
    callbacks.defaultDevice = [] { return std::string("phone-1"); };
    tray->setCallbacks(callbacks);
  }

  void TearDown() override {
    // The tray goes first, while the bus still runs. g_test_dbus_down waits for the shared session
    // connection to be let go, so a holder left alive would stall it.
    tray.reset();
    g_bus_unown_name(watcherName);
    g_dbus_connection_unregister_object(host, watcherObject);
    g_dbus_node_info_unref(watcherInfo);
    g_object_unref(host);
    g_test_dbus_down(bus);
    g_object_unref(bus);
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(config);
  }

  // A call from the host to the tray, answered while the main context runs.
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters) {
    // The call is asynchronous because the tray answers from this same thread; a blocking call
    // would stop the context that has to serve it. The caller owns the returned reply, which is
    // null after an error.
    GVariant* reply = nullptr;
    bool done = false;
    struct Wait {
      GVariant** reply;
      bool* done;
    } wait{&reply, &done};
    g_dbus_connection_call(
        host, tray->statusItem()->busName().c_str(), path, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* wait = static_cast<Wait*>(data);
          GError* error = nullptr;
          *wait->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // An error fails the test but still marks the call done, so the wait ends without
          // running to its deadline.
          if (error) ADD_FAILURE() << error->message;
          g_clear_error(&error);
          *wait->done = true;
        },
        &wait);
    EXPECT_TRUE(pumpUntil([&done] { return done; }));
    return reply;
  }

  // Asks for everything below the root: parent 0, depth -1 for all levels, and an empty name list
  // for all properties. The reply is a revision followed by the root node, hence child 1.
  MenuEntry layout() {
    const char* none[] = {nullptr};
    GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, none));
    if (!reply) return {};
    GVariant* node = g_variant_get_child_value(reply, 1);
    MenuEntry root = parseLayout(node);
    g_variant_unref(node);
    g_variant_unref(reply);
    return root;
  }

  // The ids come from a layout, so a test reads one after the latest change before it clicks.
  void click(int id) {
    GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
  }
};

// Covers the top level only, without submenu rows. Separators become "---" so that one comparison
// also checks where the groups are split.
std::vector<std::string> labels(const MenuEntry& root) {
  std::vector<std::string> list;
  for (const auto& child : root.children) list.push_back(child.type == "separator" ? "---" : child.label);
  return list;
}

// Points into root, which must outlive the result. Calling find(layout(), ...) is fine within a
// single expression, as the temporary tree lives until its end.
const MenuEntry* find(const MenuEntry& root, const std::string& label) {
  for (const auto& child : root.children) {
    if (child.label == label) return &child;
  }
  return nullptr;
}

TEST_F(TrayOnTheBus, RegistersServesItsMenuAndTogglesStartAtLogin) {
  tray->start();
  ASSERT_NE(tray->statusItem(), nullptr);
  // Both conditions are needed: the host sees the call first, and the tray learns of its success
  // only when the reply comes back.
  ASSERT_TRUE(pumpUntil([this] { return !registrations.empty() && tray->statusItem()->registered(); }));
  EXPECT_EQ(registrations.front(), tray->statusItem()->busName());

  // The item: a menu, titled, with the 16- and 32-pixel icons.
  GVariant* menuPath = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  ASSERT_NE(menuPath, nullptr);
  GVariant* value = nullptr;
  // Get wraps a property's value in a variant; this unwraps it into a new reference, released
  // below.
  g_variant_get(menuPath, "(v)", &value);
  EXPECT_STREQ(g_variant_get_string(value, nullptr), "/MenuBar");
  g_variant_unref(value);
  g_variant_unref(menuPath);
  GVariant* pixmaps = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
  ASSERT_NE(pixmaps, nullptr);
  g_variant_get(pixmaps, "(v)", &value);
  ASSERT_EQ(g_variant_n_children(value), 2u);
  int width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(value, 1, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 32);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(g_variant_get_size(bytes), 32u * 32u * 4u);
  g_variant_unref(bytes);
  g_variant_unref(value);
  g_variant_unref(pixmaps);

  // No daemon since the start and no attached projects.
  MenuEntry root = layout();
  // readyURL gives nothing, so the scan fails: the failure row appears and "(No apps running)"
  // stays out.
  EXPECT_EQ(labels(root), (std::vector<std::string>{"Open", "Simulators", "---", "(Could not scan for dev servers)",
                                                    "---", "Start at Login", "Quit Tarvo"}));
  const MenuEntry* simulators = find(root, "Simulators");
  ASSERT_NE(simulators, nullptr);
  ASSERT_EQ(simulators->children.size(), 2u);
  // defaultDevice names phone-1, so the first row is checked (1) and the second is checkable but
  // off (0).
  EXPECT_EQ(simulators->children[0].toggleState, 1);
  EXPECT_EQ(simulators->children[1].toggleState, 0);
  EXPECT_FALSE(find(root, "(Could not scan for dev servers)")->enabled);

  const fs::path entry = config / "autostart" / "tarvo-desktop.desktop";
  const MenuEntry* login = find(root, "Start at Login");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->toggleState, 0);
  click(login->id);
  // The reply to a click doesn't show that the action is finished, so the test waits for the file
  // itself.
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(entry); }));
  // Replaces the tree that simulators and login point into, so the lines below look rows up again.
  root = layout();
  EXPECT_EQ(find(root, "Start at Login")->toggleState, 1);
  click(find(root, "Start at Login")->id);
  ASSERT_TRUE(pumpUntil([&] { return !fs::exists(entry); }));
  EXPECT_EQ(find(layout(), "Start at Login")->toggleState, 0);

  // Attached projects are read at every opening of the menu.
  home.write(
      "electron/userData/attached-projects.json",
      R"({"attachedProjects":[{"name":"Shop","cwd":"/src/shop","knownBundleUrls":["http://localhost:8081/x"]}]})");
  // Tells the tray that the root menu is about to open. The answer true tells the host to fetch
  // the layout again, which the check after it does.
  GVariant* shown = call("/MenuBar", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
  ASSERT_NE(shown, nullptr);
  gboolean needUpdate = FALSE;
  g_variant_get(shown, "(b)", &needUpdate);
  EXPECT_TRUE(needUpdate);
  g_variant_unref(shown);
  // No app is listed, so port 8081 finds no partner and the project lands in the offline group.
  // The failure row isn't a group, so no separator stands between the two.
  EXPECT_EQ(labels(layout()),
            (std::vector<std::string>{"Open", "Simulators", "---", "(Could not scan for dev servers)",
                                      "Attached (offline)", "Shop", "---", "Start at Login", "Quit Tarvo"}));

  click(find(layout(), "Quit Tarvo")->id);
  EXPECT_TRUE(pumpUntil([this] { return quits == 1; }));
}

// Without a session bus the tray takes the application's answer and does not try again: a
// socket that hangs up on every caller stands for the bus, so each try is one accepted call.
TEST(TrayWithoutBus, AsksForTheBusOnlyOnce) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("tarvo-nobus-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "bus").string();
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less leaves room for the closing zero, which the empty initializer of address has
  // already put there.
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::thread bus([&] {
    while (!stop) {
      pollfd wait{listener, POLLIN, 0};
      // The short timeout lets the thread notice stop within about 20 milliseconds when nobody
      // calls.
      if (poll(&wait, 1, 20) <= 0) continue;
      int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (caller < 0) continue;
      ++calls;  // counted before the caller can see the hang-up
      close(caller);
    }
  });
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = before ? before : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

  GApplication* application = g_application_new("org.tarvo.TrayWithoutBus", G_APPLICATION_NON_UNIQUE);
  // Registration succeeds without a bus; the application merely has no connection, which is the
  // answer the tray has to accept.
  ASSERT_TRUE(g_application_register(application, nullptr, nullptr));
  EXPECT_EQ(g_application_get_dbus_connection(application), nullptr);
  const int byApplication = calls;
  // Shows that the socket was really tried. With a count of zero, the equal count below would
  // prove nothing.
  EXPECT_GE(byApplication, 1);
  EXPECT_EQ(StatusNotifierItem::create("Tarvo", {}, {}), nullptr);
  EXPECT_EQ(calls, byApplication);
  g_object_unref(application);

  stop = true;
  // The thread has to end before the listener is closed, or it could go on polling a closed
  // descriptor.
  bus.join();
  close(listener);
  if (before) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else unsetenv("DBUS_SESSION_BUS_ADDRESS");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvo::tray
