// The companion window's URL, size, seed and error page.

#include "tarvo/desktop/companion/varnette_rules.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Pins the order of choice: a non-empty load URL first, then development mode, then production.
// Empty strings count as unset.
TEST(VarnetteRules, URLFromTheEnvironment) {
  const std::string production = varnetteProductionURL();
  const std::string development = varnetteDevelopmentOrigin() + "/open";
  ASSERT_EQ(production.rfind("https://", 0), 0u);
  ASSERT_EQ(development.rfind("https://", 0), 0u);
  EXPECT_NE(development.find(":3000/open"), std::string::npos);
  struct Case {
    VarnetteEnvironment environment;
    std::string url;
  };
  const Case cases[] = {
      {{}, production},
      {{"prod", std::nullopt, "https://elsewhere:1"}, production},
      {{"dev", std::nullopt, std::nullopt}, development},
      {{"dev", "", ""}, development},
      {{"dev", std::nullopt, "https://ide.test:8443"}, "https://ide.test:8443/open"},
      {{"dev", std::nullopt, "https://ide.test:8443/some/path?x=1"}, "https://ide.test:8443/open"},
      // The load URL wins over development mode, unchanged.
      {{"dev", "http://127.0.0.1:9/x?y=%20", "https://ide.test"}, "http://127.0.0.1:9/x?y=%20"},
      {{std::nullopt, "", std::nullopt}, production},
  };
  for (const auto& c : cases)
    EXPECT_EQ(varnetteURL(c.environment), c.url)
        << c.environment.env.value_or("-") << " " << c.environment.loadURL.value_or("-");
  // The mode is matched exactly, so "DEV" in capitals gives the plain title.
  EXPECT_EQ(varnetteWindowTitle({"dev"}), "varnette \u2014 DEV");
  EXPECT_EQ(varnetteWindowTitle({"DEV"}), "varnette");
}

// The content is 40 smaller than the frame in both directions, with a ceiling of 1400 by 850.
TEST(VarnetteRules, ContentSizeFromTheVisibleFrame) {
  struct Case {
    double width, height;
    int contentWidth, contentHeight;
  };
  // The last two rows sit on either side of the ceiling: 1440 less 40 is exactly 1400, while 1439
  // gives 1399; likewise 890 gives 850 and 889 gives 849.
  const Case cases[] = {
      {1280, 800, 1240, 760},
      {1920, 1050, 1400, 850},
      {1440, 890, 1400, 850},
      {1439, 889, 1399, 849},
  };
  for (const auto& c : cases)
    EXPECT_EQ(varnetteContentSize(c.width, c.height), std::make_pair(c.contentWidth, c.contentHeight))
        << c.width << "x" << c.height;
}

// The assignment must come first, since the script after it may read the seed as soon as it runs.
TEST(VarnetteRules, SeedCarriesTheVersionThenTheScript) {
  EXPECT_EQ(varnetteSeedScript(std::string("1.2.3"), "start();"),
            "globalThis.tarvoVarnetteSeed = {\"version\":\"1.2.3\"};\nstart();");
  // A missing version still yields a string, and an empty script leaves the assignment alone.
  EXPECT_EQ(varnetteSeedScript(std::nullopt, ""), "globalThis.tarvoVarnetteSeed = {\"version\":\"unknown\"};\n");
}

TEST(VarnetteRules, ErrorPagesByCodeAndMode) {
  const std::string url = "https://ide.test/open";
  const std::string connection = "Check your connection, then quit and reopen this window.";
  const std::string devServer = "Start it with bun dev, then quit and reopen this window.";
  const std::string mkcert = "Trust the local certificate with mkcert -install, then quit and reopen this window.";
  struct Case {
    int code;
    bool development;
    std::optional<VarnetteErrorPage> page;
  };
  // The mode changes the hint and, for connection failures, the title as well; a certificate
  // failure keeps its title in both modes.
  const Case cases[] = {
      {-1004, false, VarnetteErrorPage{"Varnette unreachable", "Connection refused \u2014 " + url, connection}},
      {-1004, true, VarnetteErrorPage{"Dev server not found", "Connection refused \u2014 " + url, devServer}},
      {-1003, false, VarnetteErrorPage{"Varnette unreachable", "Name not resolved \u2014 " + url, connection}},
      {-1006, false, VarnetteErrorPage{"Varnette unreachable", "Name not resolved \u2014 " + url, connection}},
      {-1005, false, VarnetteErrorPage{"Varnette unreachable", "Address unreachable \u2014 " + url, connection}},
      {-1001, true, VarnetteErrorPage{"Dev server not found", "Connection timed out \u2014 " + url, devServer}},
      // Certificates: the error's own text is the reason.
      {-1202, true, VarnetteErrorPage{"Certificate not trusted", "bad cert \u2014 " + url, mkcert}},
      {-1201, false, VarnetteErrorPage{"Certificate not trusted", "bad cert \u2014 " + url, connection}},
      {-1204, true, VarnetteErrorPage{"Certificate not trusted", "bad cert \u2014 " + url, mkcert}},
      // No page for these.
      {-1200, false, std::nullopt},
      {-1205, false, std::nullopt},
      {-999, false, std::nullopt},
      {-1002, true, std::nullopt},
      {0, false, std::nullopt},
  };
  // Every case passes "bad cert" as the error's text, which shows that the connection pages use
  // their own wording and ignore it.
  for (const auto& c : cases) EXPECT_EQ(varnetteErrorPage(c.code, c.development, "bad cert", url), c.page) << c.code;
}

// The detail holds characters that would break a query. Its "&" must become %26, or "d" would
// start an item of its own, and the dash becomes its three UTF-8 bytes, %E2%80%94.
TEST(VarnetteRules, SplashURLCarriesFourItemsInOrder) {
  auto url = varnetteSplashURL("/opt/tarvo/share/tarvo",
                               {"Varnette unreachable", "Connection refused \u2014 http://a/?b=c&d", "Check it."});
  EXPECT_EQ(url,
            "file:///opt/tarvo/share/tarvo/splash.html?title=Varnette%20unreachable"
            "&detail=Connection%20refused%20%E2%80%94%20http%3A%2F%2Fa%2F%3Fb%3Dc%26d&hint=Check%20it.&variant=window");
}

}  // namespace
}  // namespace tarvo
