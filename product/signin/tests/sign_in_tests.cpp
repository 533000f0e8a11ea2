// Sign-in record, watch and methods against the loopback stand-in of the sign-in service.

#include "sign_in_service.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/product/signin/sign_in.h"
#include "tarvo/product/signin/sign_in_record.h"
#include "tarvo/product/signin/sign_in_watch.h"
#include "test_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Used for both kinds of message: those sent to this window's page and those the watch sends to
// every window.
struct Event {
  std::string name;
  json value;
};

// A window's sign-in with its page events, broadcasts and sheet requests recorded.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window models run the process's watch; here the fixture stands in for them.
    watch = SignInWatch::start([this](const std::string& name, const json& value) {
      broadcasts.push_back({name, value});
    });
    // Stops the setup here if the folder could not be made or watched, since later tests wait for
    // broadcasts.
    ASSERT_TRUE(watch);
    SignInHooks hooks;
    // Reads the member at each call, so a test can change the page's URL after the setup.
    hooks.launchURL = [this] { return launchURL; };
    hooks.emit = [this](const std::string& name, const json& value) { emitted.push_back({name, value}); };
    hooks.logFailure = [this](const std::string& message) { failures.push_back(message); };
    hooks.openSheet = [this](const std::string& url, const std::string& scheme,
                             std::function<void(SignInSheetOutcome)> done) {
      sheets.push_back(url + " " + scheme);
      // Kept so that the test decides when and how the sheet ends.
      sheetDone = std::move(done);
      // Cancelling only counts and does not run done, as the contract of OpenSignInSheet asks.
      return std::function<void()>([this] { ++sheetsCancelled; });
    };
    signIn = std::make_unique<SignIn>(std::move(hooks));
  }

  // Turns a method that answers through a reply into one that returns its answer. Some replies
  // come at once and others after a request, so the main queue is run until one is there or 10
  // seconds have passed.
  BridgeAnswer call(const std::function<void(DesktopBridgeReply)>& method) {
    std::optional<BridgeAnswer> answer;
    method([&](BridgeAnswer a) { answer = std::move(a); });
    EXPECT_TRUE(dispatch::runMainUntil([&] { return answer.has_value(); }, 10s));
    // A missing answer becomes a failure, so the caller's checks fail instead of reading an empty
    // optional.
    return answer.value_or(BridgeAnswer::failure("no answer"));
  }

  // Uses the service's own origin, which the login rules accept because launchURL has the same
  // one.
  void openSignIn() {
    auto answer = call([&](auto reply) { signIn->login(json(service.origin() + "/auth/login"), reply); });
    ASSERT_TRUE(answer.ok()) << *answer.error;
  }

  test::TemporaryHome home;
  daemon::SignInService service;
  // Must be declared after the service, whose origin it uses when it is initialised.
  std::optional<std::string> launchURL = service.origin() + "/index.html";
  std::vector<Event> emitted;
  std::vector<Event> broadcasts;
  std::vector<std::string> failures;
  std::vector<std::string> sheets;
  std::function<void(SignInSheetOutcome)> sheetDone;
  int sheetsCancelled = 0;
  // The watch and the sign-in come after the members their callbacks write to, so they are
  // destroyed first.
  std::unique_ptr<SignInWatch> watch;
  std::unique_ptr<SignIn> signIn;
};

TEST_F(SignInTest, WriteTrimsTheTokenAndStoresTheRecordOwnerOnly) {
  auto answer = call([&](auto reply) {
    // Each member needs correcting: the token has white space around it, "desktop" is not a known
    // source, and the user's id is a number instead of text.
    signIn->write({{"token", " t1\n"}, {"source", "desktop"}, {"user", {{"id", 7}}}}, reply);
  });
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.result["token"], "t1");
  EXPECT_EQ(answer.result["source"], "unknown");
  EXPECT_TRUE(answer.result["user"].is_null());
  EXPECT_EQ(answer.result["origin"], defaultSignInOrigin());
  // The answer has to be what was stored, not what was sent.
  EXPECT_EQ(readSignInRecord(), answer.result);

  struct stat info {};
  ASSERT_EQ(::stat(signInRecordPath().c_str(), &info), 0);
  // Masking with 0777 leaves only the permission bits, without the file type.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(signInRecordPath().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // White space alone trims to an empty token, so the write fails before the file is touched and
  // t1 is still stored.
  auto blank = call([&](auto reply) { signIn->write({{"token", "  \n"}}, reply); });
  EXPECT_EQ(blank.error, sign_in_error::invalidSession);
  EXPECT_EQ(readSignInRecord()["token"], "t1");
}

TEST_F(SignInTest, WriteKeepsOriginAndSourceOfTheSameSessionAndDropsAnOldOnesExtras) {
  ASSERT_TRUE(writeAuth({{"token", "t1"},
                         {"origin", "https://a.example"},
                         {"source", "cli"},
                         {"accountId", "acc"},
                         {"validatedAt", "2026-01-01T00:00:00Z"}}));
  // Same token with other values: the stored origin and source win, and "accountId" is carried
  // over although this call does not give it.
  auto same = writeAuth({{"token", "t1"}, {"origin", "https://b.example"}, {"source", "browser"}});
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)["origin"], "https://a.example");
  EXPECT_EQ((*same)["source"], "cli");
  EXPECT_EQ((*same)["accountId"], "acc");

  // A different token shares nothing with the stored record, so its own source is taken and the
  // old extras are gone.
  auto other = writeAuth({{"token", "t2"}, {"source", "browser"}});
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->contains("accountId"));
  EXPECT_FALSE(other->contains("validatedAt"));
  EXPECT_EQ((*other)["source"], "browser");
}

TEST_F(SignInTest, RefreshStoresTheServicesUser) {
  service.setUser("t1", {{"id", "u1"}, {"name", "Ada"}});
  // The record starts without a user; the one checked below can only come from the service.
  ASSERT_TRUE(writeAuth({{"token", "t1"}, {"origin", service.origin()}, {"source", "electron"}}));
  auto answer = call([&](auto reply) { signIn->refresh(std::nullopt, reply); });
  ASSERT_TRUE(answer.ok()) << *answer.error;
  EXPECT_EQ(answer.result["user"]["name"], "Ada");
  // Shows that the write after the check keeps what the record already knew.
  EXPECT_EQ(answer.result["source"], "electron");
  EXPECT_TRUE(answer.result["validatedAt"].is_string());
  EXPECT_EQ(readSignInRecord()["user"]["id"], "u1");
}

// The service has no user set for t1 here, and its 401 leads to the removal of the record.
TEST_F(SignInTest, RefreshAnswered401RemovesTheRecordAndTheWatchTellsEveryWindow) {
  ASSERT_TRUE(writeAuth({{"token", "t1"}, {"origin", service.origin()}}));
  // The watch sees the write first.
  ASSERT_TRUE(dispatch::runMainUntil([&] { return !broadcasts.empty(); }, 10s));
  // Drops the broadcast of the write, so that what comes next belongs to the removal.
  broadcasts.clear();

  auto answer = call([&](auto reply) { signIn->refresh(std::nullopt, reply); });
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer.result.is_null());
  EXPECT_FALSE(std::filesystem::exists(signInRecordPath()));
  // One request is enough: a 401 is final and is not tried again.
  EXPECT_EQ(service.checks(), 1);

  ASSERT_TRUE(dispatch::runMainUntil([&] { return !broadcasts.empty(); }, 10s));
  ASSERT_EQ(broadcasts.size(), 1u);
  EXPECT_EQ(broadcasts[0].name, "auth-changed");
  // The empty record is sent as explicit nulls, so a page need not treat a missing member as
  // signed out.
  EXPECT_EQ(broadcasts[0].value, json({{"token", nullptr}, {"user", nullptr}}));
}

TEST_F(SignInTest, RefreshRefusesAnOriginThatIsNotTheRuntimePagesAndAnswersNullWithoutSession) {
  // With no record the method answers null at once, which is not an error.
  auto none = call([&](auto reply) { signIn->refresh(std::nullopt, reply); });
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.result.is_null());

  ASSERT_TRUE(writeAuth({{"token", "t1"}, {"origin", service.origin()}}));
  // The host is still loopback but the port differs from the service's, so the record's origin is
  // no longer that of the runtime page.
  launchURL = "http://127.0.0.1:1/index.html";
  auto answer = call([&](auto reply) { signIn->refresh(std::nullopt, reply); });
  EXPECT_EQ(answer.error, sign_in_error::untrustedOrigin);
  // The refusal comes before any request, so the token has not left the program.
  EXPECT_EQ(service.checks(), 0);
}

TEST_F(SignInTest, LoginURLRules) {
  const std::string product = productWebDomain();
  const std::string companion = companionWebDomain();
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://" + companion + "/auth/login", true},    {"https://app." + product + "/auth/login", true},
      {"http://" + companion + "/auth/login", false},    {"https://" + companion + "/auth/login/x", false},
      {"https://evil" + product + "/auth/login", false}, {"http://example.com/auth/login", false},
      {service.origin() + "/auth/login", true},          {"http://127.0.0.1:1/auth/login", false},
  };
  for (const auto& c : cases) {
    auto answer = call([&](auto reply) { signIn->login(json(c.url), reply); });
    EXPECT_EQ(answer.ok(), c.allowed) << c.url;
    if (!c.allowed) EXPECT_EQ(answer.error, sign_in_error::untrustedLoginURL) << c.url;
    // Without this the next allowed URL would be refused because a sheet is already open.
    if (answer.ok()) signIn->close();
  }
}

TEST_F(SignInTest, CallbackIsTakenOnlyWhileASignInWaitsAndOnlyOnce) {
  // The URL is well formed, but no sign-in has been started, so it must be refused and the page
  // must hear nothing.
  EXPECT_FALSE(signIn->handleAuthURL("tarvo://auth-callback#x"));
  EXPECT_TRUE(emitted.empty());

  openSignIn();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0], service.origin() + "/auth/login tarvo");
  auto second = call([&](auto reply) { signIn->login(json(service.origin() + "/auth/login"), reply); });
  EXPECT_EQ(second.error, sign_in_error::alreadyOpen);

  // Each of these breaks one rule: a query, a path, a port, another host, and a scheme in
  // capitals. None of them ends the wait, as the accepted URL after the loop shows.
  for (const char* refused : {"tarvo://auth-callback?token=x#x", "tarvo://auth-callback/path#x",
                              "tarvo://auth-callback:9#x", "tarvo://other#x", "TARVO://auth-callback#x"})
    EXPECT_FALSE(signIn->handleAuthURL(refused)) << refused;
  EXPECT_TRUE(signIn->handleAuthURL("tarvo://auth-callback#x"));
  // Accepting the first callback ended the wait, so a second one with the right form is refused as
  // well.
  EXPECT_FALSE(signIn->handleAuthURL("tarvo://auth-callback#y"));
  // The URL came from outside while the sheet was open, so the sheet had to be cancelled exactly
  // once.
  EXPECT_EQ(sheetsCancelled, 1);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].name, "auth-handoff");

  auto handoff = call([&](auto reply) { signIn->takeHandoff(reply); });
  // The event only announced the handoff; the URL itself is fetched here, and the next call gets
  // null.
  EXPECT_EQ(handoff.result, "tarvo://auth-callback#x");
  EXPECT_TRUE(call([&](auto reply) { signIn->takeHandoff(reply); }).result.is_null());
}

TEST_F(SignInTest, SheetOutcomes) {
  openSignIn();
  // The callback arrives through the sheet itself this time and takes the same path as one from
  // outside.
  sheetDone({"tarvo://auth-callback#ok", false, std::nullopt});
  EXPECT_EQ(signIn->pendingHandoff(), "tarvo://auth-callback#ok");
  EXPECT_FALSE(signIn->signInOpen());
  // The sheet's answer has used up the wait, so a URL from outside comes too late.
  EXPECT_FALSE(signIn->handleAuthURL("tarvo://auth-callback#again"));

  openSignIn();
  // The query makes this an invalid callback, which is logged. The sheet still counts as ended, or
  // the next openSignIn would fail.
  sheetDone({"tarvo://auth-callback?x=1", false, std::nullopt});
  openSignIn();
  sheetDone({std::nullopt, true, std::nullopt});
  openSignIn();
  sheetDone({std::nullopt, false, std::string("network down")});
  // Two messages for three unsuccessful sheets: the user's own cancel is not a failure and is not
  // logged.
  EXPECT_EQ(failures, (std::vector<std::string>{"unexpected sign-in callback", "network down"}));
  // The handoff was never taken, and the unsuccessful sheets after it neither replace nor remove
  // it.
  EXPECT_EQ(signIn->pendingHandoff(), "tarvo://auth-callback#ok");
}

TEST_F(SignInTest, ClearRemovesTheRecordAndSucceedsWithoutOne) {
  ASSERT_TRUE(writeAuth({{"token", "t1"}}));
  EXPECT_TRUE(call([&](auto reply) { signIn->clear(reply); }).ok());
  EXPECT_FALSE(std::filesystem::exists(signInRecordPath()));
  EXPECT_TRUE(call([&](auto reply) { signIn->clear(reply); }).ok());
  // Reading without a record gives an empty object, unlike refresh, which answers null.
  EXPECT_EQ(call([&](auto reply) { signIn->read(reply); }).result, json::object());
}

// A record with a member of the wrong type reaches neither the page nor the other windows: it
// reads as no record, and the watch tells every window that there is no sign-in.
TEST_F(SignInTest, ARecordWithAWrongMemberTypeReadsAsNone) {
  // Holds every member the reader checks, so that each wrong record below can differ from it in
  // one.
  const json good = {{"version", 1},           {"token", "t1"},
                     {"user", {{"id", "u1"}}}, {"origin", "https://a.example"},
                     {"source", "cli"},        {"updatedAt", "2026-01-02T03:04:05Z"},
                     {"accountId", "acc"},     {"validatedAt", "2026-01-02T03:04:05Z"}};
  // Works on a copy, so good stays the same for all cases.
  const auto with = [&](const char* key, json value) {
    json record = good;
    record[key] = std::move(value);
    return record;
  };
  // Covers each checked member. A user without a text "id" is as wrong as a user that is text, and
  // null is allowed for the user but not for "validatedAt".
  const json wrong[] = {
      with("token", 7),
      with("token", json::array({"t1"})),
      with("token", ""),
      with("version", "1"),
      with("user", "u1"),
      with("user", {{"id", 7}}),
      with("origin", json::object()),
      with("source", 1),
      with("updatedAt", false),
      with("accountId", 42),
      with("validatedAt", nullptr),
      json{{"user", {{"id", "u1"}}}},  // no token at all
  };
  // As another program rewrites it: a whole new file renamed over the old one.
  const auto store = [&](const json& record) {
    home.write(std::string(signInRecordFileName) + ".new", record.dump());
    // The rename replaces the file in one step, so a reader sees either the old record or the new
    // one, not half of it.
    std::filesystem::rename(signInRecordPath().string() + ".new", signInRecordPath());
  };
  for (const auto& record : wrong) {
    store(good);
    // Every round starts from a good record the watch has already seen. Otherwise going from one
    // wrong record to the next would be no change, and no broadcast would follow.
    ASSERT_TRUE(dispatch::runMainUntil([&] { return !broadcasts.empty() && broadcasts.back().value == good; }, 10s));
    EXPECT_EQ(call([&](auto reply) { signIn->read(reply); }).result, good);

    store(record);
    // read goes to the file itself, so it needs no wait for the watch.
    EXPECT_EQ(call([&](auto reply) { signIn->read(reply); }).result, json::object()) << record.dump();
    // The watch reports later through the main queue, so this waits until the last broadcast is no
    // longer the good record.
    ASSERT_TRUE(dispatch::runMainUntil([&] { return broadcasts.back().value != good; }, 10s)) << record.dump();
    EXPECT_EQ(broadcasts.back().value, json({{"token", nullptr}, {"user", nullptr}})) << record.dump();
  }
  // Members a record may go without are not required; null is a user.
  const json lean = {{"token", "t2"}, {"user", nullptr}};
  store(lean);
  EXPECT_EQ(call([&](auto reply) { signIn->read(reply); }).result, lean);
}

}  // namespace
}  // namespace tarvo
