#include "tarvo/product/url_rules.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(ValidProfileName, AcceptsOnlyTheNameRule) {
  struct Case {
    std::string name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"", "default"},
      {"default", "default"},
      {"Work2", "Work2"},
      {"team.a_b-c", "team.a_b-c"},
      {"9lives", "9lives"},
      {"-work", std::nullopt},
      {".hidden", std::nullopt},
      {"_under", std::nullopt},
      {"my profile", std::nullopt},
      {"a/b", std::nullopt},
      {"../x", std::nullopt},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(256, 'a'), std::nullopt},
      // A regular expression would recurse once a character here and overflow the stack.
      {std::string(100000, 'a'), std::nullopt},
      {"a" + std::string(100000, '.') + "!", std::nullopt},
      {"work\n", std::nullopt},
      {"caf\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validProfileName(c.name), c.expected) << "[" << c.name << "]";
}

TEST(ValidLaunchURL, AcceptsHostedHttpWithoutCredentials) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"http://localhost:5173/", true},
      {"https://example.com/app?x=1#top", true},
      {"HTTP://EXAMPLE.COM/", true},
      {"HtTpS://example.com", true},
      {"", false},
      {"example.com", false},
      {"file:///tmp/index.html", false},
      {"http:///path", false},
      {"http://user@example.com/", false},
      {"http://user:secret@example.com/", false},
      {"http://:secret@example.com/", false},
      {"ftp://example.com/", false},
      {"tarvo://dev?url=http://a.b/", false},
      {"about:blank", false},
      // Checked to its end: text after a NUL is part of the URL that would be used.
      {std::string("https://a.b/?device=x&y=1\0%zz", 29), false},
  };
  for (const auto& c : cases) {
    auto result = validLaunchURL(c.text);
    EXPECT_EQ(result.has_value(), c.valid) << c.text;
    if (result) {
      EXPECT_EQ(*result, c.text);
    }
  }
}

TEST(UrlDefaultPort, ComesFromTheSchemeWithoutAPort) {
  struct Case {
    std::string url;
    int port;
  };
  const Case cases[] = {
      {"https://example.com/", 443},       {"HTTPS://example.com/", 443},
      {"http://example.com/", 80},         {"ws://example.com/", 80},
      {"https://example.com:8443/", 8443}, {"https://example.com:0/", 443},
      {"http://example.com:443/", 443},    {"not a url", 80},
  };
  for (const auto& c : cases) EXPECT_EQ(urlDefaultPort(c.url), c.port) << c.url;
}

TEST(SameOrigin, ComparesSchemeHostAndDefaultPort) {
  struct Case {
    std::optional<std::string> a;
    std::optional<std::string> b;
    bool same;
  };
  const Case cases[] = {
      {"https://example.com/a", "https://EXAMPLE.com:443/b?c", true},
      {"HTTPS://Example.COM", "https://example.com/", true},
      {"http://example.com:80/", "http://example.com/x", true},
      {"http://example.com/", "https://example.com/", false},
      {"http://example.com:8080/", "http://example.com/", false},
      {"http://a.example.com/", "http://b.example.com/", false},
      {"http://localhost:5173/", "http://127.0.0.1:5173/", false},
      {"file:///tmp/a.html", "file:///tmp/a.html", false},
      {"about:blank", "about:blank", false},
      {std::nullopt, "https://example.com/", false},
      {"https://example.com/", std::nullopt, false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameOrigin(c.a, c.b), c.same) << c.a.value_or("(none)") << " / " << c.b.value_or("(none)");
    EXPECT_EQ(sameOrigin(c.b, c.a), c.same) << "reversed";
  }
}

TEST(QueryItems, DecodesNamesAndValuesInOrder) {
  auto items = queryItems("https://a.b/?x=1&flag&x=two%20words&e=&%64evice=phone+plus");
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].name, "x");
  EXPECT_EQ(items[0].value, "1");
  EXPECT_EQ(items[1].name, "flag");
  EXPECT_EQ(items[1].value, std::nullopt);
  EXPECT_EQ(items[2].value, "two words");
  EXPECT_EQ(items[3].value, "");
  EXPECT_EQ(items[4].name, "device");
  EXPECT_EQ(items[4].value, "phone+plus");
  EXPECT_TRUE(queryItems("https://a.b/").empty());
  EXPECT_TRUE(queryItems("not a url").empty());
}

TEST(ProjectIdentity, ReadsTheBundleOrTheLaunchURL) {
  struct Case {
    const char* label;
    std::optional<std::string> url;
    std::optional<ProjectIdentity> expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"own items", "http://localhost:7668/?pmkProjectId=p1&pmkAppName=Notes", ProjectIdentity{"Notes", "p1"}},
      {"last wins", "http://h/?pmkProjectId=p1&pmkAppName=A&pmkProjectId=p2&pmkAppName=B", ProjectIdentity{"B", "p2"}},
      {"trimmed", "http://h/?pmkProjectId=%20p1%0A&pmkAppName=%09My%20App%20", ProjectIdentity{"My App", "p1"}},
      {"unicode spaces", "http://h/?pmkProjectId=%E2%80%83p1&pmkAppName=App%C2%A0", ProjectIdentity{"App", "p1"}},
      {"white space only", "http://h/?pmkProjectId=%20%20&pmkAppName=App", std::nullopt},
      {"name missing", "http://h/?pmkProjectId=p1", std::nullopt},
      {"no value", "http://h/?pmkProjectId&pmkAppName=App", std::nullopt},
      {"bundle absolute",
       "http://h/?pmkProjectId=own&pmkAppName=Own&bundle="
       "http%3A%2F%2Fcdn.example%2Fb.js%3FpmkProjectId%3Dp9%26pmkAppName%3DShop",
       ProjectIdentity{"Shop", "p9"}},
      {"bundle relative", "http://h/app/?bundle=b.js%3FpmkProjectId%3Dp3%26pmkAppName%3DRel",
       ProjectIdentity{"Rel", "p3"}},
      // The bundle resolves to "x://y"-like text GLib cannot write: no identity, and no abort.
      {"bundle without a URL", "https://app.example/?bundle=x%3A%2F..%2F%2Fy", std::nullopt},
      {"bundle ignores own items", "http://h/?pmkProjectId=own&pmkAppName=Own&bundle=%2Fb.js", std::nullopt},
      {"last bundle wins",
       "http://h/?bundle=%2Fa.js%3FpmkProjectId%3Da%26pmkAppName%3DA&bundle=%2Fb.js%3FpmkProjectId%3Db%26pmkAppName%3DB",
       ProjectIdentity{"B", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(projectIdentity(c.url), c.expected) << c.label;
}

// Hosts whose escapes decode to characters that end or divide a host are no document's origin.
TEST(DocumentOrigin, OfAHostWithEscapedDividersIsNone) {
  for (const char* url : {"https://a=x%3A%2F..%2F%2Fy", "https://other.example%2F.host.example/",
                          "https://user%3Apass%40host.example/app", "http://a%3Ab/"})
    EXPECT_EQ(documentOriginOf(url), std::nullopt) << url;
  EXPECT_EQ(documentOriginOf("http://Exa%6Dple.com/"), "http://example.com");
  EXPECT_EQ(documentOriginOf("http://[::1]:3000/"), "http://[::1]:3000");
}

TEST(UrlWithDevice, ReplacesEveryDeviceItem) {
  struct Case {
    std::string url;
    std::string device;
    std::string expected;
  };
  const Case cases[] = {
      {"http://h/?a=1&device=x&b=2&device=y", "duo", "http://h/?a=1&b=2&device=duo"},
      {"http://h/path", "tablet", "http://h/path?device=tablet"},
      {"http://h/?a=1", "", "http://h/?a=1"},
      {"https://user%3Apass%40host.example/app", "phone", "https://user%3Apass%40host.example/app?device=phone"},
      {"HTTP://H/p?x#top", "duo", "HTTP://H/p?x&device=duo#top"},
      {"http://h#top", "duo", "http://h?device=duo#top"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlWithDevice(c.url, c.device), c.expected) << c.url;
}

}  // namespace
}  // namespace tarvo
