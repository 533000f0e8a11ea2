// URL parts, writing, resolving and percent-escapes.
#include "net/Url.h"

#include <gtest/gtest.h>

namespace tarvo::net {
namespace {

TEST(Url, ParsesThePartsWithEscapesKeptOrDecoded) {
  // %6D is "m", an unreserved character, so it is decoded even here. %3A, %20, %26 and %21 stay
  // escaped; decoding %3A would turn the user information into "us:er:pw" and blur where the user
  // name ends.
  auto kept = parseURL("HTTPS://us%3Aer:pw@Exa%6Dple.com:8443/a%20b?q=%26#frag%21");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->scheme, "https");
  EXPECT_EQ(kept->userinfo, "us%3Aer:pw");
  EXPECT_EQ(kept->host, "Example.com") << "an escaped unreserved character reads as itself";
  EXPECT_EQ(kept->port, 8443);
  EXPECT_EQ(kept->path, "/a%20b");
  EXPECT_EQ(kept->query, "q=%26");
  EXPECT_EQ(kept->fragment, "frag%21");

  auto decoded = parseURL("http://Exa%6Dple.com/a%20b", UrlEscapes::decoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->host, "Example.com");
  EXPECT_EQ(decoded->path, "/a b");
  // A missing port reads as -1, and a missing query or fragment as no value rather than an empty
  // string.
  EXPECT_EQ(decoded->port, -1);
  EXPECT_FALSE(decoded->query);
  EXPECT_FALSE(decoded->fragment);

  // Without "//" after the scheme there is no host, and the rest of the text is the path.
  auto bare = parseURL("tarvo:nothing");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->host);
  EXPECT_EQ(bare->path, "nothing");

  // The first three have no scheme; the others have a port that is not a number and an escape
  // without hex digits.
  for (const char* broken : {"", "no scheme", "/relative/path", "http://host:port/", "http://a%zzb/"}) {
    EXPECT_FALSE(parseURL(broken)) << broken;
    EXPECT_FALSE(isValidURL(broken)) << broken;
  }
  EXPECT_TRUE(isValidURL("tarvo://dev?x=1"));
  EXPECT_FALSE(parseURL("http://a%00b/", UrlEscapes::decoded)) << "a NUL does not decode";
  // GLib would read only the text before a NUL: the URL checked would not be the one used.
  const std::string withNul("https://a.b/?x=1\0%zz", 20);
  // The length of 20 counts 16 characters, the NUL and "%zz", so the string keeps the tail that a
  // plain C string would lose.
  EXPECT_FALSE(parseURL(withNul));
  EXPECT_FALSE(isValidURL(withNul));
  EXPECT_FALSE(resolveURL(withNul, "c"));
}

TEST(Url, WritesPartsBackAsTheyAre) {
  struct Case {
    const char* url;
    const char* written;
  };
  // The scheme is lower-cased while the host keeps its case, the IPv6 address regains its
  // brackets, and an empty path gains no slash.
  const Case cases[] = {
      {"http://user@host:81/p%20ath?a=1&b#f", "http://user@host:81/p%20ath?a=1&b#f"},
      {"https://[::1]:8443/", "https://[::1]:8443/"},
      {"HTTP://Host/", "http://Host/"},
      {"tarvo://dev", "tarvo://dev"},
  };
  for (const auto& c : cases) {
    auto parts = parseURL(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(urlString(*parts), c.written) << c.url;
  }
  UrlParts changed = *parseURL("http://host/path?old#top");
  changed.query = "";
  changed.fragment.reset();
  EXPECT_EQ(urlString(changed), "http://host/path?") << "an empty query keeps its question mark";

  UrlParts hostless = *parseURL("x:/y");
  hostless.path = "//y";
  EXPECT_FALSE(urlString(hostless)) << "without a host, a path of \"//y\" would read back as the host";
}

TEST(Url, ResolvesReferencesAgainstABase) {
  // The reference replaces the last segment of "/a/b", and the base's query and fragment are
  // dropped.
  EXPECT_EQ(resolveURL("http://h/a/b?x#y", "c?d"), "http://h/a/c?d");
  // Merging gives "/a/../c", which the dot segments reduce to "/c".
  EXPECT_EQ(resolveURL("http://h/a/b", "../c"), "http://h/c");
  EXPECT_EQ(resolveURL("http://h/a/b", "https://other/"), "https://other/");
  EXPECT_FALSE(resolveURL("not a url", "c"));
  // The dot segments leave "//y" with no host: a URL that cannot be written.
  EXPECT_FALSE(resolveURL("https://app.example/", "x:/..//y"));
  EXPECT_EQ(resolveURL("https://app.example/", "x:/../y"), "x:/y");
  // GLib decodes hosts: written back, these would be URLs with a user name, on another host, or none.
  for (const char* base :
       {"https://user%3Apass%40host.example/app", "https://other.example%2F.host.example/", "https://%3Ar/"})
    EXPECT_FALSE(resolveURL(base, "/api/auth/me")) << base;
  // Decoding %6D yields a plain letter that cannot move the host's boundaries, so this base
  // resolves.
  EXPECT_EQ(resolveURL("https://Exa%6Dple.com/", "/a"), "https://Example.com/a");
}

TEST(Url, PercentEscapesRoundTripAndMalformedOnesDoNotDecode) {
  // Escaping works on bytes: "é" is two bytes in UTF-8 and becomes two escapes.
  EXPECT_EQ(percentEncoded("a b&c=d/é~-._"), "a%20b%26c%3Dd%2F%C3%A9~-._");
  EXPECT_EQ(percentDecoded("a%20b%26c%3Dd%2F%C3%A9~-._"), "a b&c=d/é~-._");
  EXPECT_EQ(percentDecoded("plain+text"), "plain+text") << "a plus stays a plus";
  // The first two escapes end too early and the third has no hex digits; the last is well formed
  // but decodes to NUL.
  for (const char* malformed : {"%", "%4", "%zz", "a%00b"}) EXPECT_FALSE(percentDecoded(malformed)) << malformed;
}

}  // namespace
}  // namespace tarvo::net
