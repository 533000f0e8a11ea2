// The frame script resource as the host calls it, and a broken frame script answering nothing.

#include "tarvo/product/webviews/frame_script.h"

#include <gtest/gtest.h>

namespace tarvo::webviews {
namespace {

using nlohmann::json;

// Loaded on first use and then shared by the tests that call it, so no test should rely on being
// the first to touch it.
const FrameScript& resource() {
  static const FrameScript script = FrameScript::fromFile(TARVO_FRAME_SCRIPT);
  return script;
}

TEST(FrameScript, NormalisesAttachRequests) {
  auto request = resource().readRequest(
      {{"kind", "attach"},
       {"instanceId", "a"},
       {"frameName", "f"},
       {"url", "http://127.0.0.1:1/x#top"},
       {"incognito", true},
       {"headers", {{"X-Good", "1"}, {"Bad Name", "2"}, {"X-Split", "a\r\nb"}, {"X-Number", 3}}}});
  // An assertion, not an expectation, because the lines below dereference the result.
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["instanceId"], "a");
  EXPECT_EQ((*request)["url"], "http://127.0.0.1:1/x#top");
  EXPECT_EQ((*request)["incognito"], true);
  // Three headers are dropped: a name with a space, a value with a line break and a value that is
  // not a string.
  EXPECT_EQ((*request)["headers"], (json{{"X-Good", "1"}}));
  // The request carried no config, yet one comes back holding the instance id.
  EXPECT_EQ((*request)["config"], (json{{"instanceId", "a"}}));
}

// In turn: no instance id, an id with neither frame name nor URL, a URL without a scheme, and a
// value that is not an object.
TEST(FrameScript, RefusesRequestsItCannotKeyOrLoad) {
  EXPECT_FALSE(resource().readRequest({{"frameName", "f"}}));
  EXPECT_FALSE(resource().readRequest({{"instanceId", "a"}}));
  EXPECT_FALSE(resource().readRequest({{"instanceId", "a"}, {"frameName", "f"}, {"url", "no scheme"}}));
  EXPECT_FALSE(resource().readRequest("attach"));
}

TEST(FrameScript, TellsAppSchemesFromWebSchemes) {
  EXPECT_TRUE(resource().isAppScheme("myapp://open/1"));
  // The upper-case entry checks that letter case does not matter; the last two have no scheme at
  // all.
  for (const char* url : {"http://a/", "HTTPS://a/", "about:blank", "data:text/plain,x", "", "relative/path"})
    EXPECT_FALSE(resource().isAppScheme(url)) << url;
}

TEST(FrameScript, WritesScriptsAndNamesEvents) {
  EXPECT_EQ(resource().loadEvent(), "tarvo-webview-load");
  EXPECT_EQ(resource().schemeNavigationEvent(), "tarvo-webview-scheme");
  // The quote in the id must arrive escaped, or it would end the string literal early.
  EXPECT_NE(resource().documentScript({{"instanceId", "a\"b"}}).find("\"a\\\"b\""), std::string::npos);
  EXPECT_TRUE(resource().evaluationScripts("").empty());
  auto scripts = resource().evaluationScripts("document.title = 'x'");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("document.title = 'x'"), std::string::npos);
  EXPECT_NE(resource().handshakeScript().find("tarvoWebViewFrame"), std::string::npos);
  EXPECT_NE(resource().beforeScript("k", "var before = 1;").find("var before = 1;"), std::string::npos);
}

TEST(FrameScript, ABrokenScriptAnswersNothing) {
  testing::internal::CaptureStderr();
  // One function throws, one member is a number instead of a function, and the others are absent;
  // each call must still return an empty answer.
  FrameScript broken("var tarvoWebViewFrame = { readRequest() { throw new Error('no'); }, isAppScheme: 1 };");
  EXPECT_FALSE(broken.readRequest(json::object()));
  EXPECT_FALSE(broken.isAppScheme("myapp://x"));
  EXPECT_EQ(broken.loadEvent(), "");
  EXPECT_TRUE(broken.evaluationScripts("x").empty());
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("[webview-host] Error: no"), std::string::npos) << printed;
}

// A page's script put inside a function must end where that function ends: text that would close
// it early and run on outside does not count as a function body.
TEST(FrameScript, TellsFunctionBodiesFromTextThatReachesPastThem) {
  struct Case {
    const char* script;
    bool body;
  };
  // The two steal() entries would parse if simply pasted between a function's braces, so parsing
  // the wrapped text alone cannot tell them apart. The unclosed comment and string would swallow
  // whatever follows.
  const Case cases[] = {
      {"window.order = ['one'];", true},
      {"return 1;", true},
      {"(function () { try {\nx()\n} catch (error) { console.error(String(error)); } })()", true},
      {"// a comment to the end", true},
      {"}); steal(); (function () {", false},
      {"} steal(); {", false},
      {"/* unclosed", false},
      {"'unclosed", false},
  };
  for (const auto& c : cases) EXPECT_EQ(resource().isFunctionBody(c.script), c.body) << c.script;
}

}  // namespace
}  // namespace tarvo::webviews
