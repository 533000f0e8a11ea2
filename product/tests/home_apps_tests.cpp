/*
 * Checks when a user's own apps are shown on the home screen, which app records of config.json are
 * accepted, and how a URL is matched to one app's storage entries. The tests that need a config
 * write it under a temporary home first, because the code they call takes no path and finds the
 * file there by itself. Listing filters records by shape and reports what it leaves out, while
 * resolving turns literal values and credential references into text entries. An unusable entry is
 * usually just dropped, but a credential lacking its file or field fails the whole request.
 */
#include "tarvo/product/home_apps.h"

#include "test_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>

namespace tarvo {
namespace {

using nlohmann::json;

// Refusals outrank the explicit request: CI or --no-personal-home gives false even beside
// --personal-home, while --personal-home overrides --serve and --url.
TEST(HomeApps, PersonalHomeIsOffUnderAutomationTestsAndCommandLineURLs) {
  struct Case {
    std::set<std::string> environment;
    std::vector<std::string> arguments;
    bool expected;
  };
  const Case cases[] = {
      {{}, {}, true},
      {{"CI"}, {}, false},  // present with an empty value still counts
      {{"CLAUDE_CODE_SESSION_ID"}, {}, false},
      {{"TARVO_TEST_HOME"}, {}, false},
      {{"HOME"}, {"--device", "phone"}, true},
      {{}, {"--url=http://localhost:3000"}, false},
      {{}, {"--eval"}, false},
      {{}, {"--serve", "0"}, false},
      {{}, {"--no-personal-home"}, false},
      {{}, {"--urlish"}, true},  // only begins with the letters of an option
      {{}, {"--url-x=1"}, true},
      {{}, {"https://example.com/"}, false},
      {{}, {"tarvo://dev"}, false},
      {{}, {"httpx"}, true},
      // Asked for by name, the apps show in serve and URL runs, never under automation.
      {{}, {"--product", "--serve", "0", "--personal-home", "--url", "http://127.0.0.1:1/"}, true},
      {{"CI"}, {"--personal-home"}, false},
      {{}, {"--personal-home", "--no-personal-home"}, false},
      {{}, {"--personal-homes"}, true},
      {{}, {"--personal-homes", "--serve", "0"}, false},
  };
  for (const auto& c : cases) {
    // The lookup answers from the row's set, so a row can name CI without changing the process
    // environment. It reports presence only, not a value.
    bool result = usesPersonalHome(c.arguments, [&c](const char* name) { return c.environment.contains(name); });
    EXPECT_EQ(result, c.expected) << testing::PrintToString(c.arguments);
  }
}

TEST(HomeApps, ListKeepsWellShapedRecordsReducedToTheirFourKeys) {
  test::TemporaryHome home;
  const std::string config = (home.path / "config.json").string();
  EXPECT_EQ(homeApps(), json::array()) << "no config.json";
  home.write("config.json", R"({"homeScreen":{"apps":"nope"}})");
  testing::internal::CaptureStderr();
  // Two reads against one expected message: the same complaint must not be repeated.
  EXPECT_EQ(readHomeConfig(), json::array());
  EXPECT_EQ(readHomeConfig(), json::array());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[desktop] " + config +
                ": \"homeScreen.apps\" is a string, not an array; the home screen shows none of your apps\n");
  home.write("config.json", R"({"homeScreen":{"apps":[
        {"id":"a","name":"A","icon":"a.png","source":{"devUrl":"http://localhost:1"},"storage":[],"extra":1},
        {"id":"b","name":"B","icon":7,"source":{}},
        {"id":"c","name":"C","icon":"c.png","source":"http://x"},
        5,
        {"id":"d","name":"D","icon":"d.png","source":{}},
        {"id":"e","name":"E","source":{"bundleUrl":"https://e.example/"}},
        {"name":"F","source":{}}]}})");
  // Each record that is left out is said once, with the key at fault; an app without an icon stays.
  testing::internal::CaptureStderr();
  // Records 0, 4 and 5 survive, without their storage and extra keys. Three reads must give each
  // of the four messages below only once. The indexes in them are positions in the file, so the
  // last record is [6] although only three were kept.
  for (int read = 0; read < 3; ++read)
    EXPECT_EQ(homeApps(), json::parse(R"([
          {"id":"a","name":"A","icon":"a.png","source":{"devUrl":"http://localhost:1"}},
          {"id":"d","name":"D","icon":"d.png","source":{}},
          {"id":"e","name":"E","source":{"bundleUrl":"https://e.example/"}}])"));
  const std::string prefix = "[desktop] " + config + ": \"homeScreen.apps";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            prefix + "[1].icon\" is a number, not a string; that app is left out\n" + prefix +
                "[2].source\" is a string, not an object; that app is left out\n" + prefix +
                "[3]\" is a number, not an object; it is left out\n" + prefix +
                "[6]\" has no \"id\"; that app is left out\n");
}

// Gives each test a fresh home with one readable and one malformed credential file, and a config
// whose records cover matching, dropped entries and failing credentials.
class HomeAppResolution : public ::testing::Test {
 protected:
  test::TemporaryHome home;

  void SetUp() override {
    home.write("secrets/app.json", R"({"auth":{"token":"s3cret","port":7,"nested":{"x":[1,"two"]}}})");
    home.write("secrets/broken.json", "{not json");
    const std::string dir = home.path.string();
    json apps = json::parse(R"([
            {"source":{"bundleUrl":"https://apps.example/b/app.js"}},
            {"id":"plain","source":{"bundleUrl":"https://apps.example/b/app.js"},
             "storage":[{"key":"k1","store":"localStorage","value":"v1","service":"svc"},
                        {"key":"k2","store":"cookies","value":"v2"},
                        {"key":"k3","store":"secureStore","value":5},
                        {"store":"secureStore","value":"no key"}]},
            {"id":"dev","source":{"devUrl":"http://localhost:5173/ignored/path"},
             "storage":[{"key":"token","store":"secureStore","credential":{"file":"DIR/secrets/app.json","field":["auth","token"]}},
                        {"key":"port","store":"secureStore","credential":{"file":"DIR/secrets/app.json","field":["auth","port"]}},
                        {"key":"portJson","store":"secureStore","credential":{"file":"DIR/secrets/app.json","field":["auth","port"],"encoding":"json"}},
                        {"key":"nested","store":"localStorage","credential":{"file":"DIR/secrets/app.json","field":["auth","nested"],"encoding":"json"}},
                        {"key":"missing","store":"localStorage","credential":{"file":"DIR/secrets/app.json","field":["auth","nope"],"encoding":"json"}},
                        {"key":"whole","store":"localStorage","credential":{"file":"DIR/secrets/broken.json","field":[],"encoding":"json"}}]},
            {"id":"bad","source":{"devUrl":"http://localhost:6000"},
             "storage":[{"key":"ok","store":"localStorage","value":"fine"},
                        {"key":"k","store":"localStorage","credential":{"file":"","field":["a"]}}]},
            {"id":"bad2","source":{"devUrl":"http://localhost:6001"},
             "storage":[{"key":"k","store":"localStorage","credential":{"file":"x.json"}}]}])");
    std::string text = json{{"homeScreen", {{"apps", apps}}}}.dump();
    // The raw string above cannot take the home's path, which is known only at run time, so DIR
    // marks its place. Each pass replaces the first DIR still in the serialised text, until none
    // is found.
    for (size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir);
    home.write("config.json", text);
  }
};

TEST_F(HomeAppResolution, MatchesByBundleTextOrDevOriginAndResolvesEntries) {
  // Of the four stored entries only k1 survives: k2 names the cookies store, k3 has a number as
  // its value and the last has no key. The service is carried through.
  const json plain = json::parse(R"([{"key":"k1","value":"v1","store":"localStorage","service":"svc"}])");
  // The entry port is dropped because 7 is a number and no encoding is asked for; portJson, with
  // json encoding, gives the text "7". The entry missing is dropped because its field is not
  // found. For whole, the empty field path selects the entire file, and the malformed file reads
  // as an empty object, hence "{}".
  const json dev = json::parse(R"([
        {"key":"token","value":"s3cret","store":"secureStore"},
        {"key":"portJson","value":"7","store":"secureStore"},
        {"key":"nested","value":"{\"x\":[1,\"two\"]}","store":"localStorage"},
        {"key":"whole","value":"{}","store":"localStorage"}])");
  struct Case {
    // Held as json rather than a string so that a row can pass a value of another type, here 42.
    json url;
    json expected;
  };
  const Case cases[] = {
      {"https://apps.example/b/app.js", plain},              // the first record has no storage and is passed over
      {"https://apps.example/b/app.js?v=2", json::array()},  // bundle URLs match only as identical text
      {"http://LOCALHOST:5173/some/page", dev},              // dev URLs match by origin
      {"http://localhost:5174/", json::array()},
      {"HTTP://localhost:5173/", json::array()},  // the scheme test is exact
      {"ftp://localhost:5173/", json::array()},
      {"http://user:pw@localhost:5173/", json::array()},
      {"http:///nohost", json::array()},
      {"not a url", json::array()},
      {42, json::array()},
  };
  for (const auto& c : cases) {
    auto result = resolveHomeApp(c.url);
    // A URL that matches no record, or is no URL at all, gives an empty list and no error.
    EXPECT_EQ(result.error, std::nullopt) << c.url;
    EXPECT_EQ(result.entries, c.expected) << c.url;
  }
}

// A credential file that is a pipe or an endless device is not read: the entry is skipped as for
// an unreadable file, at once, and the other entries still resolve.
TEST(HomeAppCredentials, PipesAndDevicesAreSkippedWithoutWaiting) {
  test::TemporaryHome home;
  // Opening a pipe for reading normally blocks until a writer appears, and none comes here, so a
  // plain open would wait for ever.
  ASSERT_EQ(mkfifo((home.path / "pipe.json").c_str(), 0600), 0);
  const std::string dir = home.path.string();
  json apps = json::parse(R"([{"id":"dev","source":{"devUrl":"http://localhost:5173"},
        "storage":[{"key":"fromPipe","store":"localStorage","credential":{"file":"DIR/pipe.json","field":["a"]}},
                   {"key":"fromZero","store":"localStorage","credential":{"file":"/dev/zero","field":[],"encoding":"json"}},
                   {"key":"plain","store":"localStorage","value":"v"}]}])");
  std::string text = json{{"homeScreen", {{"apps", apps}}}}.dump();
  for (size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir);
  home.write("config.json", text);

  // Runs on its own thread so the wait below can time out; a direct call that blocked would hang
  // the test run.
  auto resolving = std::async(std::launch::async, [] { return resolveHomeApp("http://localhost:5173/"); });
  if (resolving.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "resolving waited on the pipe";
    // Opening and closing the write end releases a reader stuck on the pipe, so get() below can
    // return. O_NONBLOCK makes this open fail at once when no reader is there, which is why the
    // descriptor is checked.
    int writer = ::open((home.path / "pipe.json").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  auto result = resolving.get();
  EXPECT_EQ(result.error, std::nullopt);
  // Both files count as empty objects: fromPipe finds no field "a" and is dropped, while fromZero
  // asks for the whole object as json and gets "{}".
  EXPECT_EQ(result.entries, json::parse(R"([{"key":"fromZero","value":"{}","store":"localStorage"},
        {"key":"plain","value":"v","store":"localStorage"}])"));
}

// The record on port 6000 also holds a valid entry, ok, yet entries must be empty: no partial
// result comes with the error. The one on port 6001 has a credential with a file but no field.
TEST_F(HomeAppResolution, ACredentialWithoutFileOrFieldFailsTheWholeRequest) {
  for (const char* url : {"http://localhost:6000/", "http://localhost:6001/"}) {
    auto result = resolveHomeApp(url);
    EXPECT_EQ(result.error, std::optional<std::string>(invalidHomeAppCredential)) << url;
    EXPECT_EQ(result.entries, json::array()) << url;
  }
}

}  // namespace
}  // namespace tarvo
