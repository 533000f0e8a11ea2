// The strict JSON walker: what parses, how strings decode, and texts that must not hurt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/lottie/lottie_json.h"

namespace tarvo::render::media::lottie {
namespace {

// Writes each event as one short text and returns true, so the walk goes on to the end. The k: and
// s: marks keep an object key apart from a string value.
struct Recorder : JsonVisitor {
  std::vector<std::string> events;
  bool beginObject() override { return add("{"); }
  bool endObject() override { return add("}"); }
  bool beginArray() override { return add("["); }
  bool endArray() override { return add("]"); }
  bool key(std::string_view k) override { return add("k:" + std::string(k)); }
  bool string(std::string_view s) override { return add("s:" + std::string(s)); }
  // to_string prints six decimals, so 0.5 is recorded as n:0.500000.
  bool number(double v) override { return add("n:" + std::to_string(v)); }
  bool literal() override { return add("l"); }
  bool add(std::string e) {
    events.push_back(std::move(e));
    return true;
  }
};

TEST(LottieJson, ValidityTable) {
  const struct {
    const char* text;
    // Text after the first complete value makes the whole invalid, while spaces around the value
    // do not.
    bool valid;
  } cases[] = {
      {R"({"a":[1,-2.5e3,true,false,null,"x"],"b":{}})", true},
      {" [ ] ", true},
      {"0", true},
      {R"("\u0e01\ud83d\ude00\n")", true},
      {"", false},
      {"{", false},
      {R"({"a":1)", false},
      {R"({"a":1,})", false},
      {"[1,]", false},
      {"[1 2]", false},
      {R"({"a" 1})", false},
      {R"({1:2})", false},
      {"01", false},
      {"1.", false},
      {"-", false},
      {"1e", false},
      {"tru", false},
      {R"("abc)", false},
      {R"("a\x")", false},
      {R"("\u12")", false},
      {"\"a\tb\"", false},  // a raw control character
      {"[1] [2]", false},
      {"[1]]", false},
      {"{}}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isJson(c.text), c.valid) << c.text;
}

TEST(LottieJson, EventsInTextOrderWithDecodedStrings) {
  Recorder r;
  ASSERT_EQ(walkJson(R"({"t":"\u0E01\"\ud83d\ude00","n":[0.5,{}],"\u0074":null,"lone":"\ud800x"})", &r),
            JsonWalk::Complete);
  const std::vector<std::string> expected = {"{",
                                             "k:t",
                                             "s:\xE0\xB8\x81\"\xF0\x9F\x98\x80",
                                             "k:n",
                                             "[",
                                             "n:0.500000",
                                             "{",
                                             "}",
                                             "]",
                                             "k:t",
                                             "l",
                                             "k:lone",
                                             "s:\xEF\xBF\xBDx",
                                             "}"};
  EXPECT_EQ(r.events, expected);
}

TEST(LottieJson, StopsWhenAVisitorSaysSo) {
  struct StopAtTwo : Recorder {
    // The 2 makes the left side false, so add is not reached and the event that stops the walk is
    // not recorded.
    bool number(double v) override { return v != 2 && add("n"); }
  } r;
  // Stopped keeps a visitor's refusal apart from Complete; neither the 3 nor the closing bracket
  // is reported after it.
  EXPECT_EQ(walkJson("[1,2,3]", &r), JsonWalk::Stopped);
  EXPECT_EQ(r.events, (std::vector<std::string>{"[", "n"}));
}

TEST(LottieJson, NestingIsBoundedWithoutRecursion) {
  // The brackets balance, so depth alone decides between the two checks below: exactly
  // kMaxJsonDepth passes and one more fails.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(isJson(nested(kMaxJsonDepth)));
  EXPECT_FALSE(isJson(nested(kMaxJsonDepth + 1)));
  // Far deeper than any stack would take if the walk recursed; refused at the bound.
  EXPECT_FALSE(isJson(std::string(8 << 20, '[')));
  EXPECT_FALSE(isJson(std::string(4 << 20, '{')));
}

}  // namespace
}  // namespace tarvo::render::media::lottie
