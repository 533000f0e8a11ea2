// The notification centre: tags replace, failures and user answers end a notification once.
#include <gtest/gtest.h>

#include <mutex>

#include "realm/notifications/tarvo_notification_center.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {
namespace {

using namespace std::chrono_literals;
using Authorization = UserNotificationBackend::Authorization;

// Events each notification heard, in order, from whichever thread.
struct Heard {
  std::mutex lock;
  std::map<std::string, std::vector<std::string>> events;
  TarvoNotifications::EventCallback record(const std::string& name) {
    return [this, name](const std::string& event) {
      std::lock_guard guard(lock);
      events[name].push_back(event);
    };
  }
  std::vector<std::string> of(const std::string& name) {
    std::lock_guard guard(lock);
    // Indexing creates an empty list for a name that has heard nothing, so asking early is fine.
    return events[name];
  }
  // Runs the main queue while waiting, for at most five seconds. The count is a minimum: the tests
  // compare the exact events afterwards.
  bool waitFor(const std::string& name, size_t count) {
    return dispatch::runMainUntil([&] { return of(name).size() >= count; }, 5s);
  }
};

class NotificationCenterTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingNotificationBackend> backend = std::make_shared<RecordingNotificationBackend>();
  std::shared_ptr<TarvoNotificationCenter> centre = TarvoNotificationCenter::create(backend);
  Heard heard;
};

TEST_F(NotificationCenterTest, ASameTagInTheSameScopeReplacesTheOlder) {
  auto first = centre->notify("one", {{"tag", "t"}, {"scope", "a"}}, heard.record("first"));
  // Waits for "show" first. A notification replaced before it was announced would hear only
  // "close".
  ASSERT_TRUE(heard.waitFor("first", 1));
  // The key is scope and tag together, so ("b", "t") does not replace ("a", "t").
  auto other = centre->notify("elsewhere", {{"tag", "t"}, {"scope", "b"}}, heard.record("other"));
  // An empty tag is recorded as none and so replaces nothing, even in the same scope.
  auto untagged = centre->notify("plain", {{"tag", ""}, {"scope", "a"}}, heard.record("untagged"));
  auto second =
      centre->notify("two", {{"tag", "t"}, {"scope", "a"}, {"body", "b"}, {"silent", true}}, heard.record("second"));
  ASSERT_TRUE(heard.waitFor("second", 1));
  // The "close" was recorded inside the second notify call, which closes the older notification
  // before it asks the backend for anything.
  EXPECT_EQ(heard.of("first"), (std::vector<std::string>{"show", "close"}));
  EXPECT_EQ(heard.of("other"), std::vector<std::string>{"show"});
  EXPECT_EQ(heard.of("untagged"), std::vector<std::string>{"show"});
  EXPECT_EQ(backend->removed(), std::vector<std::string>{first});
  auto shown = backend->shown();
  // The recording keeps withdrawn notifications too: the replaced first one is still entry 0, and
  // the second is entry 3.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[3].identifier, second);
  EXPECT_EQ(shown[3].body, "b");
  EXPECT_FALSE(shown[3].sound);
  EXPECT_TRUE(shown[0].sound);
  EXPECT_NE(first, other);
  EXPECT_NE(untagged, second);
}

TEST_F(NotificationCenterTest, DeniedPermissionFailsTheNotification) {
  backend->setAuthorization(Authorization::denied);
  EXPECT_EQ(centre->permission(), "denied");
  auto id = centre->notify("no", {}, heard.record("denied"));
  EXPECT_FALSE(id.empty());
  ASSERT_TRUE(heard.waitFor("denied", 1));
  EXPECT_EQ(heard.of("denied"), std::vector<std::string>{"error"});
  // With permission denied, notify takes the record and reports "error" without reaching the
  // backend's add.
  EXPECT_TRUE(backend->shown().empty());
  centre->close(id);  // forgotten: nothing more is heard
  // A later notification's failure is heard after anything the close could still have caused.
  centre->notify("later", {}, heard.record("later"));
  ASSERT_TRUE(heard.waitFor("later", 1));
  EXPECT_EQ(heard.of("denied").size(), 1u);
}

TEST_F(NotificationCenterTest, EachNotificationEndsOnce) {
  auto clicked = centre->notify("c", {}, heard.record("clicked"));
  auto dismissed = centre->notify("d", {}, heard.record("dismissed"));
  ASSERT_TRUE(heard.waitFor("clicked", 1) && heard.waitFor("dismissed", 1));
  centre->respond(clicked, false);
  centre->respond(dismissed, true);
  // The click already took the record, so this close reaches the backend but the callback hears
  // nothing more.
  centre->close(clicked);
  centre->close("unknown");
  EXPECT_EQ(heard.of("clicked"), (std::vector<std::string>{"show", "click"}));
  EXPECT_EQ(heard.of("dismissed"), (std::vector<std::string>{"show", "close"}));
  // respond asks for no removal, so the dismissed notification is absent, while close passes on
  // even an identifier it never recorded.
  EXPECT_EQ(backend->removed(), (std::vector<std::string>{clicked, "unknown"}));
}

TEST_F(NotificationCenterTest, RequestAnswersAndAnnouncesTheChange) {
  backend->setAuthorization(Authorization::notDetermined);
  EXPECT_EQ(centre->permission(), "prompt");
  int changes = 0;
  // The observation has to stay in scope, since destroying it ends the registration. The counter
  // needs no lock: observers run on the main thread, which is also the one waiting below.
  auto observation = observePermissionsChanged([&] { ++changes; });
  std::string answer;
  std::mutex lock;
  // May run on a backend thread, hence the lock around the answer.
  centre->request([&](const std::string& permission) {
    std::lock_guard guard(lock);
    answer = permission;
  });
  // The change is posted after the completion has returned, so once it is counted the answer has
  // been stored.
  ASSERT_TRUE(dispatch::runMainUntil([&] { return changes == 1; }, 5s));
  std::lock_guard guard(lock);
  EXPECT_EQ(answer, "granted");
}

}  // namespace
}  // namespace tarvo::realm
