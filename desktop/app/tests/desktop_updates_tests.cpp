/*
 * Checks when the desktop program turns its updater on, which check it asks for at launch and when
 * a downloaded update is installed. The configuration table calls updaterConfiguration directly.
 * The fixture tests give DesktopUpdates a factory that builds a RecordingUpdater, whose calls land
 * in a Recorded object shared with the test, because the updater itself is handed over in a
 * unique_ptr. The last test runs the real offline updater and reads what it prints.
 */
#include "tarvo/desktop/app/desktop_updates.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarvo {
namespace {

using nlohmann::json;

// To pass, a row needs an https feed with a host, the channel "production" or "staging", and a
// public key with more than white space in it. The refused rows mostly break one of these at a
// time, so a failing label points at the rule concerned. The key " \t\n " is not empty, for
// example, yet counts as no key.
TEST(DesktopUpdates, ConfigurationGate) {
  struct Case {
    const char* label;
    // Held as plain JSON so that rows can carry the wrong type, such as the number 1 as feed or an
    // array in place of the object. Both must give no configuration rather than throw.
    json information;
    bool starts;
  };
  const Case cases[] = {
      {"production with key",
       {{updateFeedKey, "https://u.example/feed"}, {updateChannelKey, "production"}, {updatePublicKeyKey, "k"}},
       true},
      {"staging with key",
       {{updateFeedKey, "https://u.example/feed"}, {updateChannelKey, "staging"}, {updatePublicKeyKey, "k"}},
       true},
      // Unverifiable updates are never installed, on either channel.
      {"production without key", {{updateFeedKey, "https://u.example/feed"}, {updateChannelKey, "production"}}, false},
      {"staging without key", {{updateFeedKey, "https://u.example/feed"}, {updateChannelKey, "staging"}}, false},
      {"empty key",
       {{updateFeedKey, "https://u.example/feed"}, {updateChannelKey, "staging"}, {updatePublicKeyKey, ""}},
       false},
      {"http feed",
       {{updateFeedKey, "http://u.example/feed"}, {updateChannelKey, "production"}, {updatePublicKeyKey, "k"}},
       false},
      {"key of spaces",
       {{updateFeedKey, "https://u.example/feed"}, {updateChannelKey, "production"}, {updatePublicKeyKey, " \t\n "}},
       false},
      {"https without a host",
       {{updateFeedKey, "https://"}, {updateChannelKey, "production"}, {updatePublicKeyKey, "k"}},
       false},
      {"https with an empty host",
       {{updateFeedKey, "https:///feed"}, {updateChannelKey, "production"}, {updatePublicKeyKey, "k"}},
       false},
      {"https without slashes",
       {{updateFeedKey, "https:feed"}, {updateChannelKey, "production"}, {updatePublicKeyKey, "k"}},
       false},
      {"relative feed",
       {{updateFeedKey, "/feed.xml"}, {updateChannelKey, "production"}, {updatePublicKeyKey, "k"}},
       false},
      {"no feed", {{updateChannelKey, "production"}, {updatePublicKeyKey, "k"}}, false},
      {"empty feed", {{updateFeedKey, ""}, {updateChannelKey, "production"}, {updatePublicKeyKey, "k"}}, false},
      {"other channel",
       {{updateFeedKey, "https://u.example/feed"}, {updateChannelKey, "beta"}, {updatePublicKeyKey, "k"}},
       false},
      {"feed not text", {{updateFeedKey, 1}, {updateChannelKey, "production"}, {updatePublicKeyKey, "k"}}, false},
      {"not an object", json::array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(updaterConfiguration(c.information).has_value(), c.starts) << c.label;
}

struct Recorded {
  std::vector<std::string> calls;
  // What start() answers: nullopt accepts the configuration, a text refuses it and gives the
  // reason.
  std::optional<std::string> rejection;
  // Read at the moment the updater is asked, so a test has to set it before start().
  bool automatic = false;
};

class RecordingUpdater final : public Updater {
 public:
  explicit RecordingUpdater(std::shared_ptr<Recorded> recorded) : recorded_(std::move(recorded)) {}
  // The call is noted before the answer is given, so a refused start still leaves "start" in the
  // record.
  std::optional<std::string> start() override {
    recorded_->calls.push_back("start");
    return recorded_->rejection;
  }
  void checkForUpdates() override { recorded_->calls.push_back("check"); }
  void checkForUpdatesInBackground() override { recorded_->calls.push_back("background"); }
  bool automaticallyChecksForUpdates() const override { return recorded_->automatic; }

 private:
  std::shared_ptr<Recorded> recorded_;
};

class DesktopUpdatesRun : public ::testing::Test {
 protected:
  // Declared before updates, so it exists before the factory can use it. The factory captures the
  // fixture and reads this pointer when it runs, so assigning a new record redirects updaters
  // built afterwards.
  std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
  std::vector<std::string> events;
  // Each event becomes its name, a space and the dumped JSON, so an event without a value reads
  // "update-available null".
  DesktopUpdates updates{
      [this](const std::string& name, const json& value) { events.push_back(name + " " + value.dump()); },
      [this](const UpdaterConfiguration&, UpdaterDelegate&) { return std::make_unique<RecordingUpdater>(recorded); }};
  const json configured{
      {updateFeedKey, "https://u.example/feed"}, {updateChannelKey, "production"}, {updatePublicKeyKey, "k"}};
};

// The argument wins over the setting: with both present the calls are "start" and "check", with no
// "background" beside them.
TEST_F(DesktopUpdatesRun, StartRunsTheCheckTheArgumentsAndSettingsAskFor) {
  struct Case {
    std::vector<std::string> arguments;
    bool automatic;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{"--check-for-updates"}, false, {"start", "check"}},  // visible even with automatic checks off
      {{"--device", "phone", "--check-for-updates"}, true, {"start", "check"}},
      {{}, true, {"start", "background"}},
      {{}, false, {"start"}},
  };
  for (const auto& c : cases) {
    // A new record for each row keeps the calls of the row before out of the comparison. It must
    // be in place before fresh is started.
    recorded = std::make_shared<Recorded>();
    recorded->automatic = c.automatic;
    DesktopUpdates fresh(
        [](const std::string&, const json&) {},
        [this](const UpdaterConfiguration&, UpdaterDelegate&) { return std::make_unique<RecordingUpdater>(recorded); });
    fresh.start(configured, c.arguments);
    EXPECT_EQ(recorded->calls, c.calls) << testing::PrintToString(c.arguments);
    EXPECT_TRUE(fresh.started());
  }
}

TEST_F(DesktopUpdatesRun, UnconfiguredOrRejectedUpdatersStayOff) {
  // Without a configuration the requested check is dropped too: the updater receives no call at
  // all.
  updates.start(json::object(), {"--check-for-updates"});
  EXPECT_TRUE(recorded->calls.empty());
  EXPECT_FALSE(updates.started());

  recorded->rejection = "bad key";
  testing::internal::CaptureStderr();
  // The same object is started a second time, so the unconfigured attempt must not block a later
  // one.
  updates.start(configured, {"--check-for-updates"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[desktop] updater configuration rejected: bad key\n");
  // "check" is missing although the argument asks for it, because a refused start ends the
  // sequence.
  EXPECT_EQ(recorded->calls, std::vector<std::string>{"start"});
  EXPECT_FALSE(updates.started());
}

TEST_F(DesktopUpdatesRun, DownloadedUpdateInstallsOnlyWhenThePageAsksAndUntilAnAbort) {
  int installs = 0;
  // This early request must not be remembered either: if it were, the installer would run as soon
  // as it is handed over below, and installs would not be 0.
  updates.installPendingUpdate();  // nothing downloaded yet
  updates.updaterDidFindValidUpdate();
  // Returning true tells the updater that the installer callback has been taken. It is kept, not
  // run, until installPendingUpdate().
  EXPECT_TRUE(updates.updaterWillInstallUpdateOnQuit([&installs] { ++installs; }));
  EXPECT_EQ(events, (std::vector<std::string>{"update-available null", "update-downloaded null"}));
  EXPECT_EQ(installs, 0);
  updates.installPendingUpdate();
  EXPECT_EQ(installs, 1);
  updates.updaterDidAbort("network");
  updates.installPendingUpdate();
  EXPECT_EQ(installs, 1);
}

TEST(DesktopUpdates, TheOfflineUpdaterStartsAndDownloadsNothing) {
  // FAIL() returns from the enclosing function, which works here because the callback returns
  // void.
  DesktopUpdates updates([](const std::string&, const json&) { FAIL() << "no update may be announced"; },
                         makeOfflineUpdater);
  testing::internal::CaptureStderr();
  updates.start({{updateFeedKey, "https://u.example/feed"}, {updateChannelKey, "staging"}, {updatePublicKeyKey, "k"}},
                {"--check-for-updates"});
  // Only a part of the message is compared, so the wording around it may change.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no update framework"), std::string::npos);
  EXPECT_TRUE(updates.started());
  EXPECT_FALSE(updates.updatePending());
}

}  // namespace
}  // namespace tarvo
