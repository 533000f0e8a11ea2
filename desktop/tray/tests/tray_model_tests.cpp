/*
 * Feeds the tray model hand-made JSON scans and checks which apps it keeps, how it labels them,
 * which menu sections it builds and when an icon may load. A model test calls scanFinished first
 * and then reads apps(), menu() or the icon calls, so its later expectations build on the state
 * left by the earlier ones. The boolean that scanFinished returns says whether the menu has to be
 * rebuilt. Times are passed in as plain numbers, so nothing here waits on a clock.
 */
#include "tarvo/desktop/tray/tray_model.h"

#include <gtest/gtest.h>

namespace tarvo::tray {
namespace {

using nlohmann::json;
using Action = TrayMenuItem::Action;

// Port and framework are written only when given, so an entry can lack them as a real absent key.
// Taking the port as JSON lets a test pass 3000 or "3001". The icon path comes from the name: apps
// with the same name share one icon.
json app(const std::string& bundle, const std::string& name = "", json port = nullptr, json framework = nullptr) {
  json entry{{"bundleUrl", bundle}, {"projectName", name}, {"iconUrl", "/icons/" + name + ".png"}};
  if (!port.is_null()) entry["port"] = port;
  if (!framework.is_null()) entry["framework"] = framework;
  return entry;
}

std::vector<std::string> bundles(const json& apps) {
  std::vector<std::string> list;
  for (const auto& entry : apps) list.push_back(entry["bundleUrl"]);
  return list;
}

// Separators become "---", so one comparison checks rows, order and section breaks together.
// Positions in this list are the same indexes the tests use on the menu; submenu rows are not
// included.
std::vector<std::string> titles(const std::vector<TrayMenuItem>& items) {
  std::vector<std::string> list;
  for (const auto& item : items) list.push_back(item.separator ? "---" : item.title);
  return list;
}

TEST(TrayModel, ScansKeepFourAppsNewestFirstAndOldOnesInTheirOrder) {
  TrayModel model;
  json six = json::array();
  // Builds a1 to a6 on ports 3001 to 3006. All are new in the first scan, so the scan's own order
  // decides and 3005 and 3006 find no room.
  for (int i = 1; i <= 6; ++i)
    six.push_back(app("http://localhost:300" + std::to_string(i) + "/b.js", "a" + std::to_string(i)));
  EXPECT_TRUE(model.scanFinished(six));
  EXPECT_EQ(bundles(model.apps()),
            (std::vector<std::string>{"http://localhost:3001/b.js", "http://localhost:3002/b.js",
                                      "http://localhost:3003/b.js", "http://localhost:3004/b.js"}));
  EXPECT_FALSE(model.scanFinished(six)) << "an unchanged list does not rebuild the menu";

  json seven = six;
  seven.push_back(app("http://localhost:4000/b.js", "new"));
  // Neither a plain string nor an entry with a numeric bundleUrl may break the scan or take one of
  // the four places.
  seven.push_back("not an entry");
  seven.push_back(json{{"bundleUrl", 5}});
  EXPECT_TRUE(model.scanFinished(seven));
  // The new app comes first; the two the menu had no room for stay behind the shown ones.
  EXPECT_EQ(bundles(model.apps()),
            (std::vector<std::string>{"http://localhost:4000/b.js", "http://localhost:3001/b.js",
                                      "http://localhost:3002/b.js", "http://localhost:3003/b.js"}));
  // An app that stopped makes room for one that waited.
  json withoutTwo = seven;
  // Index 1 is the app on port 3002, because the list still starts with the original six. With it
  // gone, 3003 moves up and 3004 takes the fourth place again.
  withoutTwo.erase(1);
  EXPECT_TRUE(model.scanFinished(withoutTwo));
  EXPECT_EQ(bundles(model.apps()),
            (std::vector<std::string>{"http://localhost:4000/b.js", "http://localhost:3001/b.js",
                                      "http://localhost:3003/b.js", "http://localhost:3004/b.js"}));
}

TEST(TrayModel, FailedScansKeepTheAppsAndRebuildOnlyOnTheFirstFailure) {
  TrayModel model;
  EXPECT_TRUE(model.scanFinished(json::array({app("http://localhost:1/b.js", "x")})));
  // No scan result counts as a failure. The first one returns true although the apps stay the
  // same, since the menu now has to show the failure line.
  EXPECT_TRUE(model.scanFinished(std::nullopt));
  EXPECT_TRUE(model.scanFailed());
  // JSON that is not a list is a failure too. As the second in a row it changes nothing in the
  // menu, so it returns false, and the app from the first scan is still kept.
  EXPECT_FALSE(model.scanFinished(json{{"not", "a list"}}));
  EXPECT_EQ(model.apps().size(), 1u);
  // The same list after a failure rebuilds: the failure line must go.
  EXPECT_TRUE(model.scanFinished(json::array({app("http://localhost:1/b.js", "x")})));
  EXPECT_FALSE(model.scanFailed());
}

TEST(TrayModel, LabelsAndTruncation) {
  struct Case {
    const char* text;
    std::size_t n;
    const char* expected;
  };
  const Case truncations[] = {
      {"short", 18, "short"},
      {"abcdefghijklmnopqrstuvwxyz0123", 18, "abcdefghijklmnopq\u2026"},
      {"abcdefghijklmnop qrst", 18, "abcdefghijklmnop\u2026"},  // trimmed before the ellipsis
      {"abcdef", 2, "a\u2026"},
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u2026"},
  };
  for (const auto& c : truncations) EXPECT_EQ(truncateLabel(c.text, c.n), c.expected) << c.text;

  TrayModel model;
  model.scanFinished(json::array(
      {app("http://localhost:3000/a", "web", 3000), app("http://localhost:3001/a", "web", "3001"),
       app("http://localhost:3002/a", "", 3002, "metro"), app("http://localhost:3003/a", " ", 3003, "rails")}));
  // Two apps are named "web", so the port is added to tell them apart, whether the scan gave it as
  // a number or as a string.
  EXPECT_EQ(model.appLabel(model.apps()[0]), "web :3000");
  EXPECT_EQ(model.appLabel(model.apps()[1]), "web :3001");
  // With an empty project name the framework supplies the label, and the port stays out because no
  // other app has that label.
  EXPECT_EQ(model.appLabel(model.apps()[2]), "Metro");
  // A blank project name is still the name (not the framework's), and trims to nothing.
  EXPECT_EQ(model.appLabel(model.apps()[3]), "");

  TrayModel longNames;
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  longNames.scanFinished(
      json::array({app("http://localhost:1/a", thirty, 12345), app("http://localhost:2/a", thirty, 23456)}));
  // The port suffix counts toward the limit of 18 and the name gives way to it: ten letters, the
  // ellipsis, a space and the six characters of ":12345" make 18.
  EXPECT_EQ(longNames.appLabel(longNames.apps()[0]), "abcdefghij\u2026 :12345");
  TrayModel single;
  single.scanFinished(
      json::array({app("http://localhost:1/a", thirty, 12345), app("http://localhost:2/a", "", 1, "nope")}));
  // The long name is unique in this scan, so no port is needed and the name gets all 18
  // characters.
  EXPECT_EQ(single.appLabel(single.apps()[0]), "abcdefghijklmnopq\u2026");
  // An empty name with a framework the model does not recognise falls back to a fixed word.
  EXPECT_EQ(single.appLabel(single.apps()[1]), "Unknown");
}

TEST(TrayModel, MenuSections) {
  // Shop's first known URL is a number and has to be passed over to reach the one on port 8081.
  // The second project's port 9999 matches no app scanned below, so that project stays offline
  // throughout.
  const json projects = json::parse(R"([
        {"name":"Shop","cwd":"/src/shop","preferredProvider":"claude","knownBundleUrls":[5,"http://192.168.1.4:8081/index.bundle"]},
        {"name":"Offline project with a long name","cwd":"/src/off","knownBundleUrls":["http://localhost:9999/x"]}])");
  TrayMenuInputs inputs;
  inputs.selectedModel = "phone-2";
  inputs.deviceChoices = json::parse(R"([{"name":"Phone","model":"phone-1"},{"name":"Phone 2","model":"phone-2"}])");

  TrayModel model;
  model.scanFinished(std::nullopt);  // no daemon
  auto menu = model.menu(inputs);
  EXPECT_EQ(titles(menu), (std::vector<std::string>{"Open", "Simulators", "---", "(Could not scan for dev servers)",
                                                    "---", "Start at Login", "Quit Tarvo"}));
  EXPECT_EQ(menu[0].action, Action::openWindow);
  // The Open row carries the selected model, and the same value decides which simulator row is
  // checked.
  EXPECT_EQ(menu[0].represented, "phone-2");
  ASSERT_EQ(menu[1].submenu.size(), 2u);
  EXPECT_FALSE(menu[1].submenu[0].checked);
  EXPECT_TRUE(menu[1].submenu[1].checked);
  EXPECT_EQ(menu[1].submenu[1].represented, "phone-2");
  EXPECT_FALSE(menu[3].enabled);
  EXPECT_EQ(menu.back().keyEquivalent, "q");

  // A failed scan does not hide the attached projects: with no app to match, both are listed as
  // offline under the failure line.
  inputs.attachedProjects = projects;
  EXPECT_EQ(
      titles(model.menu(inputs)),
      (std::vector<std::string>{"Open", "Simulators", "---", "(Could not scan for dev servers)", "Attached (offline)",
                                "Shop", "Offline project w\u2026", "---", "Start at Login", "Quit Tarvo"}));

  // The project on port 8081 attaches to the app on 8081 whatever the host; that app is listed only there.
  model.scanFinished(
      json::array({app("http://localhost:8081/index.bundle", "shop-app"), app("http://localhost:3000/x", "other")}));
  menu = model.menu(inputs);
  EXPECT_EQ(titles(menu), (std::vector<std::string>{"Open", "Simulators", "---", "Attached", "Shop", "---",
                                                    "Attached (offline)", "Offline project w\u2026", "---",
                                                    "Discovered", "other", "---", "Start at Login", "Quit Tarvo"}));
  EXPECT_EQ(menu[4].action, Action::launch);
  EXPECT_EQ(menu[4].represented, "http://localhost:8081/index.bundle");
  // The tooltip is the project's folder, with the provider on a second line only if one is set.
  // Row 7 has no provider and shows the folder alone; row 10 is a discovered app without a project
  // and has no tooltip.
  EXPECT_EQ(menu[4].tooltip, std::optional<std::string>("/src/shop\nprovider: claude"));
  EXPECT_EQ(menu[7].tooltip, std::optional<std::string>("/src/off"));
  EXPECT_FALSE(menu[7].enabled);
  EXPECT_EQ(menu[10].tooltip, std::nullopt);

  inputs.attachedProjects = json::array();
  model.scanFinished(json::array());
  // An empty list is a successful scan, so its line differs from the one for a failed scan.
  EXPECT_EQ(titles(model.menu(inputs)), (std::vector<std::string>{"Open", "Simulators", "---", "(No apps running)",
                                                                  "---", "Start at Login", "Quit Tarvo"}));
  inputs.startAtLogin = true;
  EXPECT_TRUE(model.menu(inputs)[5].checked);
}

TEST(TrayModel, IconLoadsRetryAfterAMinuteAndOnlyTheNewestLoadCounts) {
  TrayModel model;
  model.scanFinished(json::array({app("http://localhost:1/a", "x")}));
  const std::string icon = "/icons/x.png";
  // The arguments are the icon, the number of this load and the time in seconds.
  EXPECT_TRUE(model.beginIconLoad(icon, 1, 100));
  EXPECT_FALSE(model.beginIconLoad(icon, 2, 100)) << "in flight";
  // Ending without data marks the icon as failed at time 101.
  EXPECT_FALSE(model.iconLoadEnded(icon, 1, std::nullopt, 101));
  EXPECT_TRUE(model.iconFailed(icon));
  // The minute runs from the failure at 101, not from the start at 100. At 160.9 only 59.9 seconds
  // have passed, so the load is refused; at 161 the full 60 have passed and load 4 may begin.
  EXPECT_FALSE(model.beginIconLoad(icon, 3, 160.9)) << "failed less than a minute ago";
  EXPECT_TRUE(model.beginIconLoad(icon, 4, 161));
  EXPECT_FALSE(model.iconLoadEnded(icon, 3, std::string("old"), 161)) << "an older load ends silently";
  // Load 4 is the current one, so its data is stored, the failure mark goes and true reports the
  // change.
  EXPECT_TRUE(model.iconLoadEnded(icon, 4, std::string("png"), 162));
  EXPECT_FALSE(model.iconFailed(icon));
  ASSERT_NE(model.loadedIcon(icon), nullptr);
  EXPECT_EQ(*model.loadedIcon(icon), "png");
  EXPECT_FALSE(model.beginIconLoad(icon, 5, 500)) << "loaded";

  TrayMenuInputs inputs;
  // The app's row holds the icon's path, not the loaded image data.
  EXPECT_EQ(model.menu(inputs)[4].iconURL, std::optional<std::string>(icon));

  // A scan without the app prunes its icon.
  model.scanFinished(json::array({app("http://localhost:2/a", "y")}));
  EXPECT_FALSE(model.iconKnown(icon));
  // The new app's icon has not been asked for yet, so it is the only one left to load.
  EXPECT_EQ(model.iconsToLoad(), std::vector<std::string>{"/icons/y.png"});
}

TEST(TrayModel, PortsAndAttachedProjectFiles) {
  EXPECT_EQ(portOfBundleURL("http://h:8081/x"), std::optional<std::string>("8081"));
  // A URL without an explicit port gives none; the default port of http is not filled in.
  EXPECT_EQ(portOfBundleURL("http://h/x"), std::nullopt);
  EXPECT_EQ(portOfBundleURL("::"), std::nullopt);
  EXPECT_EQ(attachedProjectsOf(json::parse(R"({"attachedProjects":[1]})")), json::parse("[1]"));
  // A member of the wrong type, or a document that is not an object, gives an empty list, so the
  // caller gets an array either way.
  EXPECT_EQ(attachedProjectsOf(json::parse(R"({"attachedProjects":{}})")), json::array());
  EXPECT_EQ(attachedProjectsOf(json::array()), json::array());
}

}  // namespace
}  // namespace tarvo::tray
