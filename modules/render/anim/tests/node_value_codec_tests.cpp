// The byte form of graph values: round trips, and blocks that are short, overlong, of an
// unknown tag or nested too deep are refused.
#include <gtest/gtest.h>

#include <vector>

#include "anim/node_value_codec.h"
#include "anim/tests/node_json.h"

namespace tarvo::render::anim {
namespace {

using testing::json;
using testing::print;

TEST(NodeValueCodec, RoundTrips) {
  for (const char* text : {"null", "-0.25", "\"\"", "\"h\\u00e9\"", "[]", "{}", R"({"a":[1,"x",{"b":null}],"c":2})"}) {
    const NodeValue value = json(text);
    const std::vector<std::uint8_t> block = encodeValue(value);
    NodeValue back;
    ASSERT_TRUE(decodeValue(block.data(), block.size(), back)) << text;
    // Comparing printed forms covers kinds, nesting and key order without needing an equality for
    // NodeValue.
    EXPECT_EQ(print(back), print(value)) << text;
  }
}

TEST(NodeValueCodec, MalformedBlocksAreRefused) {
  std::vector<std::uint8_t> block = encodeValue(json(R"({"a":[1,2]})"));
  NodeValue out;
  EXPECT_FALSE(decodeValue(block.data(), block.size() - 1, out)) << "shorter than its length word";
  std::vector<std::uint8_t> longer = block;
  longer.push_back(0);
  // The length word grows with the block, so the two still agree and only the leftover byte can
  // cause the refusal.
  longer[0] += 1;
  EXPECT_FALSE(decodeValue(longer.data(), longer.size(), out)) << "bytes after the value";
  std::vector<std::uint8_t> tag = block;
  // Index 4 is the outer value's tag, the first byte after the four-byte length word.
  tag[4] = 9;
  EXPECT_FALSE(decodeValue(tag.data(), tag.size(), out));
  // The length 5 is right for one tag and four count bytes; only the count, 0x7FFFFFFF, asks for
  // more.
  const std::vector<std::uint8_t> huge{5, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_FALSE(decodeValue(huge.data(), huge.size(), out)) << "a count the block cannot hold";
  NodeValue deep;
  NodeValue* at = &deep;
  // Each pass puts a one-element array in the innermost slot and steps into it; outer vectors stay
  // untouched, so the pointer remains valid.
  for (int i = 0; i < kMaxValueDepth + 2; ++i) {
    *at = NodeValue::ofArray({NodeValue{}});
    at = &at->array[0];
  }
  const std::vector<std::uint8_t> nested = encodeValue(deep);
  EXPECT_FALSE(decodeValue(nested.data(), nested.size(), out));
}

}  // namespace
}  // namespace tarvo::render::anim
