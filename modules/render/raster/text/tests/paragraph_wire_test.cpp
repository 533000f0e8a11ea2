// Reading the paragraph bytes: list counts the data left cannot hold are refused before any
// entry is made (a found input had a few hundred bytes ask for 65536 font families).
#include "text/paragraph_wire.h"

#include <gtest/gtest.h>

namespace tarvo::render::text::wire {
namespace {

TEST(ParagraphWire, ListCountsTheDataCannotHoldAreRefusedFirst) {
  Writer plain;
  putTextStyle(plain, TextStyle{});
  // A default text style's bytes: the families' count at 75, then (each list empty) the
  // shadows' at 114, the features' at 118 and the variations' at 122.
  ASSERT_EQ(plain.bytes.size(), 126u);
  const struct {
    const char* list;
    size_t at;
    uint32_t count;
    const char* error;
  } cases[] = {
      {"families", 75, 65536, "the paragraph data ends inside a list"},
      {"shadows", 114, 65536, "the paragraph data ends inside a list"},
      {"features", 118, 65536, "the paragraph data ends inside a list"},
      {"variations", 122, 65536, "the paragraph data ends inside a list"},
      {"families past the bound", 75, 65537, "a list is longer than a paragraph allows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    Writer out;
    out.bytes.assign(plain.bytes.begin(), plain.bytes.begin() + ptrdiff_t(c.at));
    out.put(c.count);
    out.bytes.resize(out.bytes.size() + 64, 0);  // room for a few entries, not for the count
    Reader in(out.bytes.data(), out.bytes.size());
    TextStyle style;
    EXPECT_FALSE(getTextStyle(in, &style));
    EXPECT_EQ(in.error, c.error);
    EXPECT_TRUE(style.fontFamilies.empty() && style.shadows.empty() && style.fontFeatures.empty() &&
                style.fontVariations.empty());
  }
}

TEST(ParagraphWire, BuilderCallsReadInOrderUpToTheEnd) {
  Writer out;
  out.put(uint8_t(kAddText));
  out.putUnits(u"ab");
  out.put(uint8_t(kPop));
  out.put(uint8_t(kEnd));
  struct Calls final : BuilderCalls {
    std::u16string seen;
    void pushStyle(const TextStyle&) override { seen += u"<"; }
    void pop() override { seen += u">"; }
    void addText(const std::u16string& units) override { seen += units; }
    void addPlaceholder(const PlaceholderStyle&) override { seen += u"#"; }
    void setClientBreaks(ClientBreaks) override { seen += u"|"; }
  };
  Calls calls;
  Reader whole(out.bytes.data(), out.bytes.size());
  EXPECT_TRUE(readBuilderCalls(whole, calls));
  EXPECT_EQ(calls.seen, u"ab>");

  out.put(uint8_t(0));
  Reader trailing(out.bytes.data(), out.bytes.size());
  EXPECT_FALSE(readBuilderCalls(trailing, calls));
  EXPECT_EQ(trailing.error, "bytes follow the end of the paragraph data");
}

}  // namespace
}  // namespace tarvo::render::text::wire
