#include <gtest/gtest.h>

#include "web/SchemeRequestOrigin.h"

namespace tarvo::web {
namespace {

TEST(SchemeRequestOrigin, NetworkOriginsOfURLs) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://127.0.0.1:8080/index.html?x#y", "http://127.0.0.1:8080"},
      {"HTTP://LocalHost:80/", "http://localhost"},
      {"https://example.com:443", "https://example.com"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"null", ""},
      {"file:///tmp/index.html", ""},
      {"tarvo-node://host/x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(networkOrigin(c.url), c.origin) << c.url;
}

// The Origin header decides when there; else the Referer; a request naming neither, or an opaque
// origin, comes from nobody the page is.
TEST(SchemeRequestOrigin, OnlyTheShownDocumentsOriginIsThePages) {
  const std::string page = "http://127.0.0.1:8080/index.html";
  const struct {
    const char* origin;
    const char* referer;
    bool pages;
  } cases[] = {
      {"http://127.0.0.1:8080", nullptr, true},
      {"http://127.0.0.1:8080", "http://127.0.0.2:9/", true},
      {"http://127.0.0.2:8080", "http://127.0.0.1:8080/", false},
      {"null", "http://127.0.0.1:8080/", false},
      {nullptr, "http://127.0.0.1:8080/", true},
      {nullptr, "http://127.0.0.1:8080/deep/page?q", true},
      {nullptr, "http://127.0.0.1:8081/", false},
      {nullptr, "https://127.0.0.1:8080/", false},
      {nullptr, nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(requestedByOriginOf(page, c.origin, c.referer), c.pages)
        << (c.origin ? c.origin : "(no Origin)") << " " << (c.referer ? c.referer : "(no Referer)");
  // A page without a network origin has no requests of its own.
  EXPECT_FALSE(requestedByOriginOf("file:///tmp/index.html", nullptr, "file:///tmp/index.html"));
  EXPECT_FALSE(requestedByOriginOf("about:blank", "null", nullptr));
}

}  // namespace
}  // namespace tarvo::web
