/*
 * Tests the bounded JSON reader and the text-only depth scan around the depth limit. Helpers build
 * texts of an exact depth, and each test runs a table of them: at the limit, one past it, and
 * shapes that a careless counter would get wrong. The reader's test also checks which error is
 * given and that accepted values are complete.
 */
#include <gtest/gtest.h>

#include "json/BoundedJSON.h"

#include <string>

using tarvo::jsonDepthWithin;
using tarvo::maxJSONDepth;
using tarvo::readJSON;

namespace {

// `depth` arrays inside each other, the innermost holding `inner`.
std::string nested(std::size_t depth, const std::string& inner = "1", char open = '[', char close = ']') {
  // nested(3) is [[[1]]]. Braces in place of brackets would not be valid JSON, having no keys, so
  // objects have their own helper.
  return std::string(depth, open) + inner + std::string(depth, close);
}

// `depth` objects inside each other: {"a":{"a":…}}.
std::string nestedObjects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  return text + std::string(depth, '}');
}

}  // namespace

TEST(BoundedJSON, DocumentsUpToTheLimitReadAndDeeperOnesAreRefusedAsTooDeep) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
    const char* error;  // when it does not read
  };
  // The table's rows point into this string, so it must live as long as they do.
  const std::string tooDeep = tarvo::jsonTooDeepError();
  // 50,000 arrays side by side but only two levels deep; a count that never came down would refuse
  // it.
  std::string wide = "[0";
  for (int i = 0; i < 50000; ++i) wide += ",[0]";
  wide += "]";
  // The rows with a NUL give their length, because a std::string made from a plain literal would
  // stop at the NUL.
  const Case cases[] = {
      {"flat object", R"({"a":[1,2,{"b":null}]})", true, nullptr},
      {"arrays at the limit", nested(maxJSONDepth), true, nullptr},
      {"objects at the limit", nestedObjects(maxJSONDepth), true, nullptr},
      {"arrays one past the limit", nested(maxJSONDepth + 1), false, tooDeep.c_str()},
      {"objects one past the limit", nestedObjects(maxJSONDepth + 1), false, tooDeep.c_str()},
      {"50,000 deep", nested(50000), false, tooDeep.c_str()},
      {"50,000 deep and unfinished", std::string(50000, '['), false, tooDeep.c_str()},
      {"wide rather than deep", wide, true, nullptr},
      {"truncated", R"({"a":[1,2)", false, "not valid JSON"},
      {"trailing text", R"({} x)", false, "not valid JSON"},
      {"empty", "", false, "not valid JSON"},
      {"bare string", R"("text")", true, nullptr},
      // A NUL ends nothing: the text past it is part of the document, and no JSON holds a NUL.
      {"NUL then garbage", std::string("{\"a\":1}\0garbage", 15), false, "not valid JSON"},
      {"NUL at the end", std::string("{\"a\":1}\0", 8), false, "not valid JSON"},
      {"NUL inside a string", std::string("[\"a\0b\"]", 7), false, "not valid JSON"},
  };
  for (const auto& c : cases) {
    auto read = readJSON(c.text);
    EXPECT_EQ(!read.error, c.reads) << c.name;
    // The value is discarded exactly when there is an error, so callers may test either.
    EXPECT_EQ(read.value.is_discarded(), !c.reads) << c.name;
    // value_or turns a missing error into a failed comparison rather than an access to an empty
    // optional.
    if (!c.reads) EXPECT_EQ(read.error.value_or(""), c.error) << c.name;
  }
  // What reads is the whole document.
  EXPECT_EQ(readJSON(R"({"a":[1,2,{"b":null}]})").value, nlohmann::json::parse(R"({"a":[1,2,{"b":null}]})"));
  EXPECT_EQ(tarvo::parseJSON(nested(3)), nlohmann::json::parse("[[[1]]]"));
  EXPECT_TRUE(tarvo::parseJSON(nested(maxJSONDepth + 1)).is_discarded());
  // A document that reads can be written out again (the walk that overflowed before).
  EXPECT_EQ(readJSON(nested(maxJSONDepth)).value.dump(), nested(maxJSONDepth));
}

TEST(BoundedJSON, DepthCheckOfTextCountsOnlyBracketsOutsideStrings) {
  struct Case {
    const char* name;
    std::string text;
    bool within;
  };
  // Each sibling reaches 1 + 255 = 256 levels, just within the limit, while a running total would
  // not be. In the last row the three stray closers must not earn credit: a count of -3 would let
  // the 257 openings pass.
  const Case cases[] = {
      {"at the limit", nested(maxJSONDepth), true},
      {"one past", nested(maxJSONDepth + 1), false},
      {"objects one past", nestedObjects(maxJSONDepth + 1), false},
      {"brackets inside a string", "[\"" + std::string(50000, '[') + "\"]", true},
      {"escaped quote keeps the string open", "[\"\\\"" + std::string(50000, '{') + "\"]", true},
      {"siblings do not add up", "[" + nested(maxJSONDepth - 1) + "," + nested(maxJSONDepth - 1) + "]", true},
      {"closing more than opened", "]]]" + nested(maxJSONDepth + 1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonDepthWithin(c.text), c.within) << c.name;
}
