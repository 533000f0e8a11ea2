/*
 * Checks how a link or URL given at launch is read into a window request, and which ones are
 * refused. The tests go from the host reader, through launchRequest, which fills a request even
 * for input it cannot accept, to launchURLProblem, which returns the text of the refusal or
 * nullopt. The limits on a link and on a profile name are tested on both sides or well beyond
 * them.
 */
#include "tarvo/desktop/app/launch_request.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(TarvoURLHost, OnlyForTheTarvoScheme) {
  EXPECT_EQ(tarvoURLHost("tarvo://dev?url=x"), "dev");
  EXPECT_EQ(tarvoURLHost("TARVO://varnette"), "varnette");
  EXPECT_EQ(tarvoURLHost("tarvo://auth-callback?code=1"), "auth-callback");
  EXPECT_EQ(tarvoURLHost("https://dev/"), std::nullopt);
  EXPECT_EQ(tarvoURLHost("not a url"), std::nullopt);
}

TEST(LaunchRequest, ReadsDevQueryItemsAndPlainLaunchURLs) {
  struct Case {
    // A std::string, because the last row joins its link with 256 repeated characters.
    std::string url;
    // Empty in two different cases, which noURL tells apart: the link named no URL (true, still
    // acceptable), or it named one that was refused, such as a file URL (false, not acceptable).
    std::optional<std::string> target;
    bool noURL;
    std::optional<std::string> device;
    // nullopt marks an invalid name, such as "my work" with its space, and makes the request
    // unacceptable. An empty name is not an error and becomes "default".
    std::optional<std::string> profile;
    bool ephemeral;
    // Only "1" turns the flag on in these rows: "new=yes" and "ephemeral=0" both leave it false.
    bool newWindow;
    // Leading digits count, so "12abc" gives 12, and a number too large for an int stops at
    // 2147483647 instead of wrapping.
    int owner;
    bool acceptable;
  };
  const Case cases[] = {
      // A plain launch URL takes the command line's profile ("work") and owner (77).
      {"https://example.com/app", "https://example.com/app", false, std::nullopt, "work", false, false, 77, true},
      {"HTTP://EXAMPLE.COM/", "HTTP://EXAMPLE.COM/", false, std::nullopt, "work", false, false, 77, true},
      {"ftp://example.com/", std::nullopt, false, std::nullopt, "work", false, false, 77, false},
      {"tarvo://other?url=https%3A%2F%2Fa.b%2F", std::nullopt, false, std::nullopt, "work", false, false, 77, false},
      // "dev": its own items; a missing profile is "default", a missing owner 0.
      {"tarvo://dev", std::nullopt, true, std::nullopt, "default", false, false, 0, true},
      {"tarvo://dev?url=https%3A%2F%2Fa.b%2F%3Fx%3D1&profile=team&ownerPid=4242&ephemeral=1&new=1", "https://a.b/?x=1",
       false, std::nullopt, "team", true, true, 4242, true},
      {"tarvo://dev?url=http%3A%2F%2Fa.b%2F%3Fdevice%3Dold%26x%3D1&device=duo", "http://a.b/?x=1&device=duo", false,
       "duo", "default", false, false, 0, true},
      {"tarvo://dev?device=tablet", std::nullopt, true, "tablet", "default", false, false, 0, true},
      // Later items replace earlier ones; items without a value are ignored.
      {"tarvo://dev?profile=a&profile=b&url&ownerPid=12abc&ephemeral=0&new=yes", std::nullopt, true, std::nullopt, "b",
       false, false, 12, true},
      {"tarvo://dev?profile=", std::nullopt, true, std::nullopt, "default", false, false, 0, true},
      {"tarvo://dev?profile=my%20work", std::nullopt, true, std::nullopt, std::nullopt, false, false, 0, false},
      {"tarvo://dev?url=file%3A%2F%2F%2Ftmp%2Fa.html", std::nullopt, false, std::nullopt, "default", false, false, 0,
       false},
      {"tarvo://dev?url=https%3A%2F%2Fuser%40a.b%2F", std::nullopt, false, std::nullopt, "default", false, false, 0,
       false},
      {"tarvo://dev?ownerPid=99999999999", std::nullopt, true, std::nullopt, "default", false, false, 2147483647, true},
      // The device item goes into the URL as it was checked: its escaped host stays escaped, never
      // written back as "user:pass@host.example" or as a URL on another host.
      {"tarvo://dev?url=https%3A%2F%2Fuser%253Apass%2540host.example%2Fapp&device=phone",
       "https://user%3Apass%40host.example/app?device=phone", false, "phone", "default", false, false, 0, true},
      {"tarvo://dev?url=https%3A%2F%2Fother.example%252F.host.example%2F&device=phone",
       "https://other.example%2F.host.example/?device=phone", false, "phone", "default", false, false, 0, true},
      {"tarvo://dev?profile=" + std::string(256, 'p'), std::nullopt, true, std::nullopt, std::nullopt, false, false, 0,
       false},
  };
  for (const auto& c : cases) {
    // "work" and 77 differ from the defaults of a dev link, "default" and 0, so a row shows which
    // source was used.
    auto request = launchRequest(c.url, "work", 77);
    EXPECT_EQ(request.target, c.target) << c.url;
    EXPECT_EQ(request.noURL, c.noURL) << c.url;
    EXPECT_EQ(request.device, c.device) << c.url;
    EXPECT_EQ(request.profile, c.profile) << c.url;
    EXPECT_EQ(request.ephemeral, c.ephemeral) << c.url;
    EXPECT_EQ(request.newWindow, c.newWindow) << c.url;
    EXPECT_EQ(request.owner, c.owner) << c.url;
    EXPECT_EQ(request.acceptable(), c.acceptable) << c.url;
  }
}

TEST(LaunchURLProblem, RefusesOverlongLinksAndProfilesWithoutEndingTheProgram) {
  // 20 characters of prefix and 65536 of name make 65556. The name is too long as well, but the
  // expected message is the one about the link's length.
  const std::string longProfile = "tarvo://dev?profile=" + std::string(65536, 'a');
  const std::string longNew = "tarvo://dev?new=1&url=https%3A%2F%2Fa.b%2F%3Fx%3D" + std::string(65536, 'x');
  for (const auto& link : {longProfile, longNew})
    EXPECT_EQ(launchURLProblem(link, nullptr),
              "tarvo link of " + std::to_string(link.size()) + " characters refused (at most 32768)");

  // With 300 characters the whole link stays far below 32768, so here the profile's own limit is
  // what refuses it.
  const std::string profile(300, 'a');
  EXPECT_EQ(launchURLProblem("tarvo://dev?profile=" + profile, nullptr),
            "invalid profile in tarvo link: \"" + profile + "\"");
  // 255 is the longest name accepted; the table above has 256 refused.
  EXPECT_EQ(launchURLProblem("tarvo://dev?profile=" + std::string(255, 'a'), nullptr), std::nullopt);
}

}  // namespace
}  // namespace tarvo
