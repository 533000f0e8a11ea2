/*
 * Tests the path from HTML source to the plain text a parent tokenizer receives, together with the
 * lexer and the two lookup tables. Most checks go through normalize(), which runs init, build and
 * free on one state and hands back the text with a source range for each byte. The parameter rows
 * compare the text alone, while the map tests look at single ranges. The table tests pin the sort
 * order and the exact-name lookups, and the last test feeds the lexer directly and records its
 * tokens.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "html_entities.h"
#include "html_lexer.h"
#include "html_text.h"

namespace {

struct Normalized {
  std::string text;
  // Offsets into the HTML, end exclusive; equal numbers mean the byte takes no source of its own.
  std::vector<std::pair<int, int>> ranges;  // source range of each byte
};

Normalized normalize(const std::string& html) {
  HtmlTextState state;
  EXPECT_EQ(htmlTextInit(&state, html.data(), static_cast<int>(html.size())), 0);
  htmlTextBuild(&state);
  // Text and maps are copied out before htmlTextFree releases the state. The explicit length keeps
  // the copy from depending on a terminator.
  Normalized out{std::string(state.text, static_cast<size_t>(state.length)), {}};
  for (int i = 0; i < state.length; i++) out.ranges.emplace_back(state.startMap[i], state.endMap[i]);
  htmlTextFree(&state);
  return out;
}

// "&" and 1500 name characters: too long to name anything.
std::string longReference() {
  // The expected text equals the input, so the ampersand and the whole run must come through
  // unchanged.
  std::string html(1, '&');
  html.append(1500, 'a');
  html.append(" tail");
  return html;
}

struct TextCase {
  const char* name;
  std::string html;
  std::string text;
};

class HtmlText : public testing::TestWithParam<TextCase> {};

TEST_P(HtmlText, IsWhatTheParentSees) { EXPECT_EQ(normalize(GetParam().html).text, GetParam().text); }

// Inline tags and comments join their neighbours, while block, table and unknown elements put one
// space between words, with none at either end. In "<svg><style>x</style>y</svg>z" the inner end
// tag does not stop the skipping that svg began, so only z remains. Inputs with a NUL pass their
// length explicitly (3 and 23 bytes), since a plain literal would be cut at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlText,
    testing::Values(
        TextCase{"BlocksAreSeparated", "<p>Hello</p><p>World</p>", "Hello World"},
        TextCase{"InlineMarkupKeepsWordsWhole", "un<i>believ</i>able", "unbelievable"},
        TextCase{"CommentKeepsWordsWhole", "un<!-- x -->believable", "unbelievable"},
        TextCase{"ScriptIsSkipped", "a<script>x=1</script>b", "a b"},
        TextCase{"ScriptBetweenBlocks", "<p>a</p><script>x<y</script><p>b</p>", "a b"},
        TextCase{"ShortTagIsNotScript", "<s>kept</s> too", "kept too"},
        TextCase{"ShortTagIsNotAddress", "<a href=x>link</a>ed", "linked"},
        TextCase{"SkippingEndsOnlyAtItsOwnElement", "<svg><style>x</style>y</svg>z", "z"},
        TextCase{"RawTextHoldsNoTags", "<style>p{}</p>x</style>y", "y"},
        TextCase{"QuotedGreaterThanStaysInTag", "<div title='a>b'>text</div>", "text"},
        TextCase{"LessThanThatIsNotMarkup", "a < b", "a < b"},
        TextCase{"NamedReference", "Tom &amp; Jerry", "Tom & Jerry"},
        TextCase{"ReferenceWithoutSemicolon", "Tom &amp Jerry", "Tom & Jerry"},
        TextCase{"UnknownReferenceKeepsItsText", "AT&T rocks", "AT&T rocks"},
        TextCase{"UnknownReferenceWithSemicolon", "&nothing; here", "&nothing; here"},
        TextCase{"NumericReferences", "&#x41;&#66;", "AB"},
        TextCase{"NumericReferenceOutOfRange", "&#x110000;", "&#x110000;"},
        TextCase{"ZeroAndSurrogateNameNothing", "&#0;&#xD800;", "&#0;&#xD800;"},
        TextCase{"AmpersandThenReference", "&&lt;", "&<"}, TextCase{"MultiByteReplacement", "&hearts;", "\xE2\x99\xA5"},
        TextCase{"ReferenceAtEndOfDocument", "fish &amp", "fish &"},
        TextCase{"TagEndsAReference", "&amp<b>x</b>", "&x"},
        TextCase{"DoctypeAndProcessingInstruction", "<!DOCTYPE html><?xml x?>hi", "hi"},
        TextCase{"UnterminatedTagIsDropped", "text<div class=", "text"},
        TextCase{"NulBytesAreDropped", std::string("a\0b", 3), "ab"},
        // The NUL reads as U+FFFD: an unknown element, not an "i".
        TextCase{"NulInATagNameKeepsTheNameWhole", std::string("un<i\0x>believ</i\0x>able", 23), "un believ able"},
        TextCase{"LongReferenceKeepsItsText", longReference(), longReference()},
        TextCase{"ManyReferencesInOneTextAllDecode",
                 [] {
                   // Makes 2000 bytes of references in a single run of text, which must shrink to
                   // 400 ampersands before "end".
                   std::string html;
                   for (int i = 0; i < 400; i++) html += "&amp;";
                   return html + "end";
                 }(),
                 std::string(400, '&') + "end"},
        TextCase{"UpperCaseTags", "<P>one</P><SCRIPT>x</SCRIPT><P>two</P>", "one two"},
        TextCase{"TableHeadersAreWords", "<th>Version</th><th>Changes</th>", "Version Changes"},
        TextCase{"TableCellsAreWords", "<td>c1</td><td>c2</td>", "c1 c2"},
        TextCase{"LineBreakSeparates", "x<br>y", "x y"}, TextCase{"SelfClosingLineBreakSeparates", "x<BR/>y", "x y"},
        TextCase{"ListItemsWithoutEndTags", "<ul><li>one<li>two</ul>", "one two"},
        TextCase{"HeadingThenText", "<h2>Title</h2>Body", "Title Body"},
        TextCase{"UnknownElementSeparates", "a<foo>b</foo>c", "a b c"},
        TextCase{"CustomElementSeparates", "one<x-tag>two</x-tag>", "one two"},
        TextCase{"ImageSeparates", "left<img src=x.png>right", "left right"},
        TextCase{"ButtonsAreWords", "<button>Save</button><button>Cancel</button>", "Save Cancel"},
        TextCase{"InlineElementsJoin", "<b>bo</b><span>ld</span><em>ly</em> <a href=x>go</a><code>ne</code>",
                 "boldly gone"},
        TextCase{"WordBreakOpportunityJoins", "super<wbr>man", "superman"},
        TextCase{"InlineInsideCells", "<td>un<i>believ</i>able</td><td>x</td>", "unbelievable x"}),
    [](const auto& info) { return info.param.name; });

// The first <p> fills bytes 0-2, so H is at 3. Hello ends at 8, but the separator is placed at 15,
// where World begins after </p><p>.
TEST(HtmlTextMaps, EachByteKeepsItsSourceRange) {
  auto n = normalize("<p>Hello</p><p>World</p>");
  ASSERT_EQ(n.text, "Hello World");
  EXPECT_EQ(n.ranges[0], std::make_pair(3, 4));
  EXPECT_EQ(n.ranges[4], std::make_pair(7, 8));
  EXPECT_EQ(n.ranges[5], std::make_pair(15, 15));  // the separator takes no source bytes
  EXPECT_EQ(n.ranges[6], std::make_pair(15, 16));
}

TEST(HtmlTextMaps, DecodedReferenceMapsToTheWholeReference) {
  struct Case {
    std::string html;
    // Index into the normalized text, not the HTML: in "Tom &amp Jerry" byte 5 is the space, which
    // sits at source offset 8.
    size_t byte;
    std::pair<int, int> range;
  };
  // The first byte of a replacement carries the whole reference, and the bytes after it get an
  // empty range at the reference's start. "&hearts;" after x therefore gives 1-9, then 1-1.
  for (const auto& c : std::vector<Case>{
           {"Tom &amp; Jerry", 4, {4, 9}},  // with ";"
           {"Tom &amp Jerry", 4, {4, 8}},   // without: the space is its own byte
           {"Tom &amp Jerry", 5, {8, 9}},
           {"AT&T rocks", 2, {2, 3}},  // kept text maps byte to byte
           {"AT&T rocks", 3, {3, 4}},
           {"x&hearts;", 1, {1, 9}},  // first byte of a multi-byte replacement
           {"x&hearts;", 2, {1, 1}},
       }) {
    auto n = normalize(c.html);
    // Stops before the index below could run past the end of the ranges.
    ASSERT_LT(c.byte, n.ranges.size()) << c.html;
    EXPECT_EQ(n.ranges[c.byte], c.range) << c.html << " byte " << c.byte;
  }
}

TEST(HtmlTextGrowth, GrowsPastTheInitialCapacity) {
  // Replacements longer than their references make the text outgrow source + 64.
  std::string html;
  // The source is 1000 bytes, so the initial capacity is 1064, while the text needs 1200.
  for (int i = 0; i < 200; i++) html += "&nLt;";  // 5 bytes become 6
  auto n = normalize(html);
  EXPECT_EQ(n.text.size(), 1200u);
  // The last reference starts at 199 * 5 = 995, and its final byte is a continuation byte with an
  // empty range.
  EXPECT_EQ(n.ranges.back(), std::make_pair(995, 995));
}

TEST(HtmlInlineElements, TableIsSortedForTheSearch) {
  // Strict less-than also rules out duplicates. A new element must go in at its byte-order
  // position.
  for (int i = 1; i < HTML_INLINE_ELEMENT_COUNT; i++)
    ASSERT_LT(std::string(htmlInlineElements[i - 1]), std::string(htmlInlineElements[i]));
  for (int i = 0; i < HTML_INLINE_ELEMENT_COUNT; i++) EXPECT_TRUE(htmlIsInlineElement(htmlInlineElements[i]));
  // "spa" and "spans" are one letter off "span", so a lookup that compared only a common prefix
  // would wrongly accept them.
  for (const char* name : {"br", "td", "th", "li", "h1", "div", "p", "", "aa", "zz", "spa", "spans"})
    EXPECT_FALSE(htmlIsInlineElement(name)) << name;
}

TEST(HtmlEntities, TableIsSortedAndComplete) {
  // The count is pinned, so adding or removing an entry means changing this number as well.
  EXPECT_EQ(htmlEntityCount, 2125);
  for (int i = 1; i < htmlEntityCount; i++)
    ASSERT_LT(std::string(htmlEntityTable[i - 1].name), std::string(htmlEntityTable[i].name));
  EXPECT_STREQ(htmlEntityLookup("amp", 3), "&");
  EXPECT_STREQ(htmlEntityLookup("CounterClockwiseContourIntegral", 31), "\xE2\x88\xB3");
  // The length argument sets where the name ends. Neither a prefix of "amp" nor a longer name that
  // begins with it may match.
  EXPECT_EQ(htmlEntityLookup("am", 2), nullptr);
  EXPECT_EQ(htmlEntityLookup("ampx", 4), nullptr);
}

TEST(HtmlLexer, ReportsTokensInDocumentOrder) {
  std::vector<std::string> seen;
  // Captures nothing, so it can be passed as a plain function pointer; the result vector travels
  // through the context argument instead.
  auto sink = [](const HtmlToken* t, void* context) {
    auto* out = static_cast<std::vector<std::string>*>(context);
    switch (t->kind) {
      case HTML_TOKEN_TEXT: out->push_back("text " + std::to_string(t->begin) + "-" + std::to_string(t->end)); break;
      case HTML_TOKEN_START_TAG: out->push_back(std::string("<") + t->name); break;
      case HTML_TOKEN_END_TAG: out->push_back(std::string("</") + t->name); break;
      case HTML_TOKEN_COMMENT: out->push_back("comment"); break;
      case HTML_TOKEN_DOCTYPE: out->push_back("doctype"); break;
      case HTML_TOKEN_END_OF_FILE: out->push_back("eof"); break;
    }
  };
  // The doctype takes bytes 0-14 and <Div> 15-19, which puts a at 20-21. Inside script,
  // "if(a<b)</x>" stays one text token, 44-55, because only </script> ends it. Tag names are
  // reported in lower case.
  std::string html = "<!doctype html><Div>a<!--c-->b</div><script>if(a<b)</x></script><br/>";
  htmlLex(html.data(), static_cast<int>(html.size()), sink, &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"doctype", "<div", "text 20-21", "comment", "text 29-30", "</div",
                                            "<script", "text 44-55", "</script", "<br", "eof"}));
}

}  // namespace
