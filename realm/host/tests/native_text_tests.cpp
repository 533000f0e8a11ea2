/*
 * Calls the text, hash and URL functions directly, with no realm or script engine, and compares
 * them with known inputs and results. Refusal looks different from one to the next: utf8Decode in
 * fatal mode and parseURL return an empty optional, while base64Decode returns an empty vector.
 * The tests share no state, so a row can be added to one table without touching the others.
 */
#include "realm/host/native_text.h"

#include <gtest/gtest.h>

namespace tarvo::realm {
namespace {

// Takes ints so the tables can hold plain hex. The range constructor converts each to a byte and
// keeps only the low eight bits, so values belong in 0 to 255.
std::vector<uint8_t> bytes(std::initializer_list<int> values) { return {values.begin(), values.end()}; }

// The number of replacement marks matters as much as their presence. E2 82 is a valid start that
// just ends, so both bytes share one mark. In F4 90 80 80 the 90 cannot follow F4, so F4 is marked
// alone and the other three are then marked one by one, four in all.
TEST(Utf8Decode, FollowsTheWhatwgDecoder) {
  struct Case {
    std::vector<uint8_t> in;
    std::u16string replaced;  // result without fatal
    bool malformed;
  } cases[] = {
      {bytes({0xE2, 0x82}), u"\uFFFD", true},                                // ends inside a sequence
      {bytes({0xC0, 0x80}), u"\uFFFD\uFFFD", true},                          // C0 is never a lead byte
      {bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600", false},               // surrogate pair
      {bytes({0xEF, 0xBB, 0xBF, 0x41}), u"\uFEFFA", false},                  // the BOM stays
      {bytes({0xE0, 0x80, 0x41}), u"\uFFFD\uFFFDA", true},                   // E0 needs A0-BF next; 80 read again
      {bytes({0xED, 0xA0, 0x80}), u"\uFFFD\uFFFD\uFFFD", true},              // no surrogates
      {bytes({0xF4, 0x90, 0x80, 0x80}), u"\uFFFD\uFFFD\uFFFD\uFFFD", true},  // above U+10FFFF
      {bytes({0xE2, 0x41}), u"\uFFFDA", true},                               // broken sequence, byte read again
      {bytes({0xF5}), u"\uFFFD", true},
      {bytes({0xC3, 0xA9, 0x20, 0xE2, 0x82, 0xAC}), u"\u00E9 \u20AC", false},
      {bytes({}), u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8Decode(c.in, false), c.replaced);
    // Only presence is compared, so empty input must give an empty string and not an empty
    // optional.
    EXPECT_EQ(utf8Decode(c.in, true).has_value(), !c.malformed);
  }
}

TEST(Base64, EncodesAndDecodesKnownVectors) {
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {"\xff\xfe\x00", "//4A"}};
  for (const auto& [plain, encoded] : vectors) {
    std::vector<uint8_t> raw(plain.begin(), plain.end());
    // Building a string from the literal stops at its zero byte, so `plain` holds only FF FE; the
    // third byte is put back here before encoding.
    if (plain == std::string("\xff\xfe\x00")) raw = {0xFF, 0xFE, 0x00};
    EXPECT_EQ(base64Encode(raw), encoded);
    EXPECT_EQ(base64Decode(encoded), raw) << encoded;
  }
}

// Foreign characters are dropped before the length is judged: " Z m 9 v !" becomes "Zm9v" and
// decodes, while "Zg" has two characters instead of a multiple of four and gives nothing.
TEST(Base64, DecodingSkipsForeignCharactersAndRejectsTheRest) {
  const std::pair<std::string, std::vector<uint8_t>> cases[] = {
      {"Zm9v\nYmFy", {'f', 'o', 'o', 'b', 'a', 'r'}},
      {" Z m 9 v !", {'f', 'o', 'o'}},
      {"Zg", {}},        // unpadded
      {"Z===", {}},      // too much padding
      {"Zg==Zg==", {}},  // padding inside
      {"Zm9", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(base64Decode(text), expected) << text;
}

TEST(Sha256, MatchesFips180Vectors) {
  auto hex = [](const std::array<uint8_t, 32>& digest) {
    std::string out;
    char pair[3];
    for (uint8_t byte : digest) {
      // The leading zero keeps every byte at two digits, so 10 gives "0a"; the third char of
      // `pair` holds the terminating null.
      std::snprintf(pair, sizeof pair, "%02x", byte);
      out += pair;
    }
    return out;
  };
  auto of = [](std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  EXPECT_EQ(hex(sha256(of(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256(of("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This text has 56 bytes. The marker byte and the 8-byte length bring it to 65, one more than a
  // 64-byte block, so the padding needs a second block.
  EXPECT_EQ(hex(sha256(of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// In the other.test row, port 080 loses its zero and /p/./q/../r shrinks to /p/r. "?n=1" keeps the
// base's path but drops its query and fragment, while "#top" keeps the query as well.
TEST(ParseURL, GivesTheElevenPropertiesFromEncodedComponents) {
  struct Case {
    std::string url;
    std::optional<std::string> base;
    // Filled by position, so the rows depend on the member order of ParsedURL. An origin of "null"
    // is that text, not a missing value.
    ParsedURL expected;
  } cases[] = {
      {"file:///tmp/a", std::nullopt, {"file:///tmp/a", "null", "file:", "", "", "", "", "", "/tmp/a", "", ""}},
      {"/x?y#z",
       "http://example.com:8080/base/page",
       {"http://example.com:8080/x?y#z", "http://example.com:8080", "http:", "", "", "example.com:8080", "example.com",
        "8080", "/x", "?y", "#z"}},
      {"HTTPS://user:pw@host.test",
       std::nullopt,
       {"https://user:pw@host.test/", "https://host.test", "https:", "user", "pw", "host.test", "host.test", "", "/",
        "", ""}},
      {"https://u@h.test/a%20b?q=%22",
       std::nullopt,
       {"https://u@h.test/a%20b?q=%22", "https://h.test", "https:", "u", "", "h.test", "h.test", "", "/a%20b", "?q=%22",
        ""}},
      // The dot segments leave "//y" without a host: the href keeps it a path.
      {"x:/..//y", "https://app.example/", {"x:/.//y", "null", "x:", "", "", "", "", "", "//y", "", ""}},
      // An empty authority is still written, with its user information inside it.
      {"h://u@/x", std::nullopt, {"h://u@/x", "null", "h:", "u", "", "", "", "", "/x", "", ""}},
      {"file:a/b", std::nullopt, {"file:///a/b", "null", "file:", "", "", "", "", "", "/a/b", "", ""}},
      {"", "h:/a/..", {"h:/", "null", "h:", "", "", "", "", "", "/", "", ""}},
      {"mailto:someone@example.com",
       std::nullopt,
       {"mailto:someone@example.com", "null", "mailto:", "", "", "", "", "", "someone@example.com", "", ""}},
      {"../c",
       "http://h.test/a/b/",
       {"http://h.test/a/c", "http://h.test", "http:", "", "", "h.test", "h.test", "", "/a/c", "", ""}},
      {"https://h.test/%41?q=%41#%41",
       std::nullopt,  // escapes stay as written
       {"https://h.test/%41?q=%41#%41", "https://h.test", "https:", "", "", "h.test", "h.test", "", "/%41", "?q=%41",
        "#%41"}},
      {"?n=1",
       "http://h.test/a/b?old#f",
       {"http://h.test/a/b?n=1", "http://h.test", "http:", "", "", "h.test", "h.test", "", "/a/b", "?n=1", ""}},
      {"#top",
       "http://h.test/a?q",
       {"http://h.test/a?q#top", "http://h.test", "http:", "", "", "h.test", "h.test", "", "/a", "?q", "#top"}},
      {"//other.test:080/p/./q/../r",
       "https://h.test/",
       {"https://other.test:80/p/r", "https://other.test:80", "https:", "", "", "other.test:80", "other.test", "80",
        "/p/r", "", ""}},
      {"http://[::1]:8080/",
       std::nullopt,
       {"http://[::1]:8080/", "http://[::1]:8080", "http:", "", "", "[::1]:8080", "[::1]", "8080", "/", "", ""}},
  };
  // Flattens the result so one comparison covers the eleven properties and a failure prints both
  // lists. A member added to ParsedURL must be added here to be checked.
  auto fields = [](const ParsedURL& u) {
    return std::vector<std::string>{u.href,     u.origin, u.protocol, u.username, u.password, u.host,
                                    u.hostname, u.port,   u.pathname, u.search,   u.hash};
  };
  for (const Case& c : cases) {
    auto parsed = parseURL(c.url, c.base);
    ASSERT_TRUE(parsed) << c.url;
    EXPECT_EQ(fields(*parsed), fields(c.expected)) << c.url;
  }
}

TEST(ParseURL, RejectsWhatIsNotAnAbsoluteUrl) {
  EXPECT_FALSE(parseURL("/relative/only", std::nullopt));
  EXPECT_FALSE(parseURL("x", std::string("not a url")));
  // An absolute URL does not need its base, so a base that is no URL does no harm here, unlike
  // above, where "x" has to be resolved against it.
  EXPECT_EQ(parseURL("http://a.test/x", std::string("undefined"))->href, "http://a.test/x");
  EXPECT_FALSE(parseURL("", std::nullopt));
  // Among these are a port above 65535, a space in the host, an unclosed bracket, a scheme that
  // starts with a digit, a percent sign without hex digits and raw non-ASCII bytes.
  for (const char* malformed :
       {"http://h.test:99999/", "http://a b.test/", "http://[::1/", "1http://x", "http://h.test/%zz",
        "http://h.test/\xC3\xA9", "https://c::1ts://c::1]:]:", "ttp://u:p@hh1@:p@hh1@//u:p@h"})
    EXPECT_FALSE(parseURL(malformed, std::nullopt)) << malformed;
}

}  // namespace
}  // namespace tarvo::realm
