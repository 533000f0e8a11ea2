/*
 * Checks the realm services through their public functions: port id scanning, word diffing, pixel
 * conversion, script value conversions and the session block table. The pure functions run over
 * tables of cases, and the script conversions run against a real script context made for each
 * test. The block table is process-wide, so its test removes the sessions it adds.
 */
#include <gtest/gtest.h>

#include <random>

#include "js/GlobalContext.h"
#include "realm/services/bitmap_pixels.h"
#include "realm/services/port_ids.h"
#include "realm/services/script_bytes.h"
#include "realm/services/shared_blocks.h"
#include "realm/services/word_runs.h"

namespace tarvo::realm {
namespace {

// An id without digits reads as 0 and repeated ids are all kept, while a space inside the marker
// makes it no match.
TEST(PortIdsInText, ReadsEverySignedIdInOrder) {
  struct Case {
    std::string text;
    std::vector<int64_t> ids;
  } cases[] = {
      {R"({"a":{"$":"port","id":12},"b":[{"$":"port","id":-3}]})", {12, -3}},
      {R"({"$":"port","id":x})", {0}},
      {R"({"$":"port","id":7,"$":"port","id":7})", {7, 7}},
      {R"({"$":"port", "id":5})", {}},  // literal match only
      {"", {}},
      {R"("$":"port","id":)", {0}},  // marker at the very end
  };
  for (const Case& c : cases) EXPECT_EQ(portIdsInText(c.text), c.ids) << c.text;
}

TEST(DiffWordRuns, FindsMaximalRunsAndUpdatesTheMirror) {
  // In the third case words 3, 4, 9 and 10 differ, but start 4 and end 10 leave only 4 and 9 to
  // report.
  struct Case {
    size_t size, start, end;
    std::vector<size_t> changed;
    std::vector<WordRun> runs;
  } cases[] = {
      {16, 0, 16, {3, 4, 9}, {{3, 4}, {9, 9}}},
      {16, 0, 16, {}, {}},
      {16, 4, 10, {3, 4, 9, 10}, {{4, 4}, {9, 9}}},              // only inside [start, end)
      {300, 0, 300, {63, 64, 65, 299}, {{63, 65}, {299, 299}}},  // runs across 64-word chunks
      {300, 0, 300, {128}, {{128, 128}}},
      {200, 0, 200, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> current(c.size, 7), mirror(c.size, 7);
    // The new values start at 100 and so never equal the filler 7: exactly the listed indexes
    // differ.
    for (size_t index : c.changed) current[index] = 100 + uint32_t(index);
    std::vector<WordRun> runs;
    diffWordRuns(current.data(), mirror.data(), c.start, c.end, runs);
    EXPECT_EQ(runs, c.runs);
    for (size_t i = c.start; i < c.end; ++i) ASSERT_EQ(mirror[i], current[i]) << i;
    // Words before the range must keep their old mirror value even where the current word has
    // changed.
    for (size_t i = 0; i < c.start; ++i) EXPECT_EQ(mirror[i], 7u);
  }
}

TEST(DiffWordRuns, MatchesAWordByWordScanOnRandomData) {
  // A fixed seed gives the same data on every run, so a failing round can be repeated.
  std::mt19937 random(42);
  for (int round = 0; round < 50; ++round) {
    const size_t size = 1 + random() % 700;
    std::vector<uint32_t> current(size), mirror(size);
    for (size_t i = 0; i < size; ++i) current[i] = mirror[i] = random();
    // Flipping the lowest bit always makes the word differ, in about one word of 13, which gives
    // mostly short runs between equal stretches.
    for (size_t i = 0; i < size; ++i)
      if (random() % 13 == 0) current[i] ^= 1;
    // The expected runs are worked out first, because diffWordRuns overwrites the mirror they are
    // read from.
    std::vector<WordRun> expected;
    for (size_t i = 0; i < size;) {
      if (current[i] == mirror[i]) {
        ++i;
        continue;
      }
      size_t first = i;
      while (i < size && current[i] != mirror[i]) ++i;
      expected.emplace_back(first, i - 1);
    }
    std::vector<WordRun> runs;
    diffWordRuns(current.data(), mirror.data(), 0, size, runs);
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(mirror, current);
  }
}

// With alpha 2 the channel 1 becomes (255 + 1) / 2 = 128, while 2 and 3 reach or pass 255 and end
// there. Alpha 0 clears the colour channels.
TEST(UnpremultiplyPixels, ConvertsEachCompletePixel) {
  struct Case {
    std::vector<uint8_t> in, out;
  } cases[] = {
      {{10, 20, 30, 255}, {10, 20, 30, 255}},
      {{5, 5, 5, 0}, {0, 0, 0, 0}},
      {{64, 128, 0, 128}, {128, 255, 0, 128}},         // (64*255+64)/128 = 128, 128*255/128 capped at 255
      {{1, 2, 3, 2, 9, 9}, {128, 255, 255, 2, 9, 9}},  // a trailing partial pixel stays as it is
  };
  for (Case& c : cases) {
    unpremultiplyPixels(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

class ScriptBytesTest : public ::testing::Test {
 protected:
  js::GlobalContext context{"bytes"};
  JSValueRef eval(const char* script) {
    auto completion = context.evaluate(script);
    // The exception text is read only when the check fails, so a successful completion needs no
    // exception.
    EXPECT_TRUE(completion.ok()) << completion.exception->text();
    return completion.value;
  }
};

TEST_F(ScriptBytesTest, CopiesTransferListsByBufferAndView) {
  // Neither an object with a length nor a bare buffer counts as an array, so both give an empty
  // list.
  EXPECT_TRUE(copyTransferBuffers(context.get(), eval("({length: 2})")).empty());
  EXPECT_TRUE(copyTransferBuffers(context.get(), eval("new ArrayBuffer(4)")).empty());

  // The last expression is the script's result. The view covers bytes 4 to 7 of a nine-byte
  // buffer, so a copy that ignored offset or length would show up.
  auto buffers = copyTransferBuffers(context.get(), eval(R"(
      const whole = new Uint8Array(8).map((_, i) => i + 1).buffer;
      const other = new Uint8Array([0, 0, 0, 0, 9, 8, 7, 6, 0]).buffer;
      [whole, new Uint8Array(other, 4, 4), 'text'])"));
  ASSERT_EQ(buffers.size(), 3u);
  EXPECT_EQ(buffers[0], (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(buffers[1], (std::vector<uint8_t>{9, 8, 7, 6}));
  // The string keeps its place as an empty copy, so positions still match those of the script's
  // array.
  EXPECT_TRUE(buffers[2].empty());
}

TEST_F(ScriptBytesTest, TransferArraysCarryTheSameBytes) {
  JSObjectRef array = makeTransferArray(context.get(), {{1, 2, 3}, {}, {250}});
  // Stored as a global so that the next script can reach the array by name.
  js::setProperty(context.get(), context.globalObject(), "arrived", array);
  auto text = js::toUtf8(
      context.get(),
      eval("arrived.map(b => (b instanceof ArrayBuffer) + ':' + Array.from(new Uint8Array(b)).join(',')).join(' ')"));
  // The empty buffer joins to nothing, which leaves "true:" followed by the separating space.
  EXPECT_EQ(text, "true:1,2,3 true: true:250");
}

TEST_F(ScriptBytesTest, Utf8OfValueConvertsOrGivesEmpty) {
  // The escape above U+FFFF is a surrogate pair in the script string and must come out as one
  // four-byte UTF-8 sequence.
  EXPECT_EQ(utf8OfValue(context.get(), eval("'h\\u00e9llo \\u{1F600}'")), "h\xC3\xA9llo \xF0\x9F\x98\x80");
  EXPECT_EQ(utf8OfValue(context.get(), eval("12.5")), "12.5");
  EXPECT_EQ(utf8OfValue(context.get(), eval("({toString() { throw 1 }})")), "");
}

TEST(SharedBlocks, SessionListsAreCopiedAndFoundById) {
  auto first = std::make_shared<SharedBlock>(4, 8);
  auto second = std::make_shared<SharedBlock>(5, 0);
  addSharedBlock("s1", first);
  addSharedBlock("s1", second);
  // Id 4 is used in both sessions, so the lookup below must answer the block of s1.
  addSharedBlock("s2", std::make_shared<SharedBlock>(4, 2));

  EXPECT_EQ(sharedBlocksOfSession("s1").size(), 2u);
  EXPECT_TRUE(sharedBlocksOfSession("none").empty());
  EXPECT_EQ(sharedBlockWithId("s1", 4.9), first);
  EXPECT_EQ(sharedBlockWithId("s1", 5), second);
  EXPECT_EQ(sharedBlockWithId("s1", 6), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first->data.data()) % 64, 0u);
  EXPECT_NE(second->data.data(), nullptr);  // empty blocks still own aligned memory

  auto held = sharedBlocksOfSession("s1");
  dropSessionBlocks("s1");
  EXPECT_TRUE(sharedBlocksOfSession("s1").empty());
  EXPECT_EQ(held[0]->id, 4);  // copies keep their blocks alive
  // The other session is dropped as well, so the process-wide table keeps nothing of this test.
  dropSessionBlocks("s2");
}

}  // namespace
}  // namespace tarvo::realm
