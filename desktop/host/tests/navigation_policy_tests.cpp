/*
 * Checks the desktop's decisions about where a page may navigate, and the URLs, messages and rule
 * lists built around them. A table of requests drives decideNavigation, with a lambda standing in
 * for the device model's own answer. Separate tests compare the splash page's URL, run the
 * external opener against a recording launcher, and parse the generated rule list as JSON. Almost
 * everything works on plain values, so no window or web view is needed; the exception is the last
 * opener test, which changes the process environment and captures standard output.
 */
#include "tarvo/desktop/host/navigation_policy.h"
#include "tarvo/desktop/host/navigation_rules.h"
#include "tarvo/desktop/host/open_external_url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {
namespace {

// The file URLs in the policy cases and in the splash tests spell this folder out, so a change
// here must be made there too.
const std::filesystem::path resources = "/opt/tarvo/share/tarvo";

// The name becomes part of the generated test's name, so it must be unique in the table and keep
// to characters GoogleTest accepts there, with no spaces or hyphens.
struct PolicyCase {
  const char* name;
  NavigationRequest request;
  NavigationDecision expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in PolicyCase's namespace.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const PolicyCase& policy, std::ostream* out) { *out << policy.name; }

class NavigationPolicy : public testing::TestWithParam<PolicyCase> {};

TEST_P(NavigationPolicy, FirstMatchingRuleDecides) {
  // The device model allows its runtime origin only.
  auto allows = [](const std::string& url) { return url.starts_with("http://127.0.0.1:7668/"); };
  // The allowed prefix ends in a slash, so a longer port such as 76680 does not pass for 7668.
  EXPECT_EQ(decideNavigation(GetParam().request, resources / "splash.html", allows), GetParam().expected);
}

// The defaults describe a main-frame navigation in a window with a device model, so a case spells
// out only what differs. An empty mainFrame means the engine has not yet named the frame.
NavigationRequest request(std::string url, bool model = true, std::optional<bool> mainFrame = true) {
  NavigationRequest r;
  r.url = std::move(url);
  r.hasDeviceModel = model;
  r.mainFrame = mainFrame;
  return r;
}

// Also sets the claim, which alone would lead to cancel: expecting download therefore proves that
// the download rule comes first.
NavigationRequest downloading(NavigationRequest r) {
  r.wantsDownload = true;
  r.claimedByWebViewHost = true;
  return r;
}

NavigationRequest claimed(NavigationRequest r) {
  r.claimedByWebViewHost = true;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, NavigationPolicy,
    testing::Values(
        PolicyCase{"DownloadBeforeAnything", downloading(request("https://elsewhere.example/file.zip")),
                   NavigationDecision::download},
        PolicyCase{"ClaimedByEmbeddedWebView", claimed(request("http://127.0.0.1:7668/")), NavigationDecision::cancel},
        PolicyCase{"NoDeviceModel", request("https://elsewhere.example/", false), NavigationDecision::allow},
        PolicyCase{"Subframe", request("https://elsewhere.example/", true, false), NavigationDecision::allow},
        PolicyCase{"SplashPage", request("file:///opt/tarvo/share/tarvo/splash.html?title=x"),
                   NavigationDecision::allow},
        PolicyCase{"OtherFileIsNotTheSplash", request("file:///opt/tarvo/share/tarvo/other.html"),
                   NavigationDecision::cancel},
        PolicyCase{"SplashNameElsewhere", request("file:///tmp/splash.html"), NavigationDecision::cancel},
        PolicyCase{"AllowedByDeviceModel", request("http://127.0.0.1:7668/?device=phone"), NavigationDecision::allow},
        PolicyCase{"OtherOriginToBrowser", request("https://elsewhere.example/"), NavigationDecision::openExternally},
        PolicyCase{"SchemeInAnyCase", request("HTTP://elsewhere.example/"), NavigationDecision::openExternally},
        PolicyCase{"MailTo", request("mailto:someone@example.com"), NavigationDecision::openExternally},
        PolicyCase{"OtherSchemeCancelled", request("ftp://elsewhere.example/"), NavigationDecision::cancel},
        // Before the engine names the frame, only what a main frame would be refused waits.
        PolicyCase{"UnknownFrameOtherOriginWaitsForItsResponse", request("http://127.0.0.2:7668/", true, std::nullopt),
                   NavigationDecision::decideAtResponse},
        PolicyCase{"UnknownFrameAllowedOrigin", request("http://127.0.0.1:7668/x", true, std::nullopt),
                   NavigationDecision::allow},
        PolicyCase{"UnknownFrameSplashPage", request("file:///opt/tarvo/share/tarvo/splash.html", true, std::nullopt),
                   NavigationDecision::allow},
        PolicyCase{"UnknownFrameWithoutDeviceModel", request("https://elsewhere.example/", false, std::nullopt),
                   NavigationDecision::allow},
        PolicyCase{"UnknownFrameDownload", downloading(request("https://elsewhere.example/f.zip", true, std::nullopt)),
                   NavigationDecision::download}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplashURL, CarriesTitleDetailAndHintOnlyWithATitle) {
  EXPECT_EQ(splashURL(resources, std::nullopt, std::string("ignored")), "file:///opt/tarvo/share/tarvo/splash.html");
  // The detail's own "&x=1" must arrive as %26x%3D1; left bare, it would start another query
  // parameter.
  EXPECT_EQ(splashURL(resources, std::string("Runtime unreachable"), std::string("Could not connect: 127.0.0.1&x=1")),
            "file:///opt/tarvo/share/tarvo/splash.html?title=Runtime%20unreachable"
            "&detail=Could%20not%20connect%3A%20127.0.0.1%26x%3D1"
            "&hint=Check%20the%20Tarvo%20daemon%2C%20then%20quit%20and%20reopen%20this%20window.");
  // A title without a detail still yields an empty detail parameter. The search stops at "&hint=",
  // so it does not check what follows.
  EXPECT_TRUE(splashURL(resources, std::string("No Tarvo runtime"), std::nullopt).find("&detail=&hint=") !=
              std::string::npos);
}

std::string captured(const std::function<void(std::FILE*)>& write) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  write(stream);
  // The buffer and size are dependable only after a flush or close, so the stream is closed before
  // the text is copied. The buffer then belongs to the caller, hence the free.
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

TEST(OpenExternalURL, AgentSessionPrintsTheTwoLinesAndOpensNothing) {
  std::vector<std::string> launched;
  auto launch = [&](const std::string& url) {
    launched.push_back(url);
    return true;
  };
  // Starts as true so that the false expected below must come from the call.
  bool opened = true;
  auto text =
      captured([&](std::FILE* out) { opened = openExternalURLWith("https://example.com/a", true, out, launch); });
  EXPECT_FALSE(opened);
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(text,
            "  agent session: refusing to launch the user's browser.\n  https://example.com/a\n"
            "  use an isolated browser: tarvo open <app target> --driver playwright --headless\n");

  text = captured([&](std::FILE* out) { opened = openExternalURLWith("https://example.com/b", false, out, launch); });
  EXPECT_TRUE(opened);
  EXPECT_EQ(launched, std::vector<std::string>{"https://example.com/b"});
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(openExternalURLWith(std::nullopt, false, stdout, launch));
  EXPECT_EQ(launched.size(), 1u);
}

TEST(OpenExternalURL, ReadsTheSessionFromTheEnvironment) {
  // Each test case runs in a process of its own: this is the first read here.
  ASSERT_EQ(setenv("TM_SESSION", "agent-7", 1), 0);
  // openExternalURL takes no stream, so its message is caught at standard output itself.
  testing::internal::CaptureStdout();
  bool opened = openExternalURL(std::string("https://example.com/refused"));
  auto text = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(opened);
  EXPECT_NE(text.find("refusing to launch the user's browser.\n  https://example.com/refused\n"), std::string::npos);
}

// The rules name the launch origin exactly: its scheme, host and port, each character literal.
TEST(NavigationRules, LetOnlyTheLaunchOriginsTopDocumentsThrough) {
  // Scheme and host come back in lower case, an explicit port and IPv6 brackets are kept, and no
  // default port is added.
  const struct {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://127.0.0.1:8080/index.html?x=1", "http://127.0.0.1:8080"},
      {"HTTPS://Example.COM/a", "https://example.com"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"file:///tmp/splash.html", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(httpOrigin(c.url), c.origin) << c.url;

  auto rules = nlohmann::json::parse(navigationRuleList("http://127.0.0.1:8080"));
  // Three pairs: a block, then an ignore-previous-rules that lifts it for the launch origin. An
  // exception affects only rules before it, so the order within a pair matters.
  ASSERT_EQ(rules.size(), 6u);
  EXPECT_EQ(rules[0]["action"]["type"], "block");
  EXPECT_EQ(rules[0]["trigger"]["url-filter"], "^https?:");
  EXPECT_EQ(rules[1]["action"]["type"], "ignore-previous-rules");
  // The closing [/?#] ends the port, so 8080 does not match 80801, and the escaped dots match only
  // dots.
  EXPECT_EQ(rules[1]["trigger"]["url-filter"], "^http:\\/\\/127\\.0\\.0\\.1:8080[/?#]");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rules[i]["trigger"]["resource-type"], nlohmann::json::array({"document"}));
    EXPECT_EQ(rules[i]["trigger"]["load-context"], nlohmann::json::array({"top-frame"}));
  }
  // The desktop's schemes: every load of them stopped but those of the launch origin's frames.
  int i = 2;
  for (const char* scheme : {"^tarvo-node:", "^tarvo-compositor:"}) {
    EXPECT_EQ(rules[i]["action"]["type"], "block");
    // Comparing the whole trigger shows that no resource type or load context narrows this block.
    EXPECT_EQ(rules[i]["trigger"], nlohmann::json({{"url-filter", scheme}}));
    EXPECT_EQ(rules[i + 1]["action"]["type"], "ignore-previous-rules");
    EXPECT_EQ(rules[i + 1]["trigger"]["url-filter"], scheme);
    EXPECT_EQ(rules[i + 1]["trigger"]["if-frame-url"],
              nlohmann::json::array({"^http:\\/\\/127\\.0\\.0\\.1:8080[/?#]"}));
    i += 2;
  }
  // Without a launch origin every http and https top document is stopped, and every scheme load.
  EXPECT_EQ(nlohmann::json::parse(navigationRuleList(std::nullopt)).size(), 3u);
  // With every top document let through (no device model), the schemes' rules alone remain.
  auto schemesOnly = nlohmann::json::parse(navigationRuleList("http://127.0.0.1:8080", false));
  ASSERT_EQ(schemesOnly.size(), 4u);
  // Offset by two, because the top-document pair is what drops out: rule 0 here equals rule 2
  // above.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(schemesOnly[k], rules[k + 2]) << k;
}

}  // namespace
}  // namespace tarvo
