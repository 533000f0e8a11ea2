// Scheme requests and the headers of their answers.
#include <gtest/gtest.h>

#include "realm/compositor/compositor_url.h"
#include "realm/compositor/page_message.h"

namespace tarvo::realm {
namespace {

TEST(CompositorURL, ReadsRouteIdentifierAndQuery) {
  auto request = parseCompositorURL("tarvo-compositor://host/surface/7?after=3&base=5,6");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->route, "surface");
  EXPECT_EQ(request->ident, 7);
  EXPECT_EQ(request->query, (RouteQuery{{"after", "3"}, {"base", "5,6"}}));

  // A key without an equals sign gets an empty value, the last of a repeated key wins (x=1 then
  // x=2 leaves 2), and %20 is decoded to a space.
  auto other = parseCompositorURL("tarvo-compositor://host/result/-12?flag&x=1&x=2&n=a%20b");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->ident, -12);
  EXPECT_EQ(other->query, (RouteQuery{{"flag", ""}, {"x", "2"}, {"n", "a b"}}));
  // An identifier that is not a number does not fail the parse but reads as 0, so ident alone
  // cannot tell frame/abc from frame/0.
  auto word = parseCompositorURL("tarvo-compositor://host/frame/abc");
  ASSERT_TRUE(word);
  EXPECT_EQ(word->ident, 0);
}

TEST(CompositorURL, RejectsOtherShapes) {
  // In order: another host, no identifier, a third path segment, no route, no scheme, another
  // scheme.
  for (const char* url :
       {"tarvo-compositor://other/surface/7", "tarvo-compositor://host/surface", "tarvo-compositor://host/surface/7/8",
        "tarvo-compositor://host/", "not a url", "http://host/surface/7"})
    EXPECT_FALSE(parseCompositorURL(url)) << url;
}

TEST(CompositorURL, AnswersAllowOnlyThePagesOrigin) {
  auto headers =
      compositorResponseHeaders({{"X-Tarvo-Version", "4"}, {"Content-Type", "image/png"}}, "http://127.0.0.1:8080");
  // The whole map is compared, so a lost or extra header fails too. Exposing "*" is what lets a
  // page of another origin read the X-Tarvo headers from script.
  EXPECT_EQ(headers, (RouteHeaders{{"Access-Control-Allow-Origin", "http://127.0.0.1:8080"},
                                   {"Access-Control-Expose-Headers", "*"},
                                   {"Content-Type", "image/png"},
                                   {"X-Tarvo-Version", "4"}}));
  struct Case {
    const char* url;
    const char* origin;
  };
  // Path and query are dropped, the brackets of an IPv6 host stay, and a port stays unless it is
  // the scheme's default, as 80 is for http. A file URL or an empty one gives the word null, not
  // an empty string.
  for (const Case& c :
       {Case{"http://127.0.0.1:8080/app/index.html?x", "http://127.0.0.1:8080"},
        Case{"https://example.test/", "https://example.test"}, Case{"http://[::1]:9/", "http://[::1]:9"},
        Case{"http://a.test:80/", "http://a.test"}, Case{"file:///tmp/page.html", "null"}, Case{"", "null"}})
    EXPECT_EQ(pageOriginOf(c.url), c.origin) << c.url;
}

TEST(CompositorPageMessage, SplitsAtTheFirstThreeBars) {
  auto message = parseCompositorPageMessage("x|12.5|worker-1|{\"a\":\"b|c\"}|");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->kind, "x");
  EXPECT_EQ(message->ident, 12.5);
  EXPECT_EQ(message->session, "worker-1");
  EXPECT_EQ(message->json, "{\"a\":\"b|c\"}|");
  // Two bars are too few, even though a kind, a number and a session could be read.
  EXPECT_FALSE(parseCompositorPageMessage("s|1|session"));
  EXPECT_FALSE(parseCompositorPageMessage(""));
  EXPECT_EQ(formatScriptNumber(7), "7");
  EXPECT_EQ(formatScriptNumber(-3), "-3");
  EXPECT_EQ(formatScriptNumber(1.5), "1.5");
}

}  // namespace
}  // namespace tarvo::realm
