/*
 * Collects UTF-16 text, a stack of styles and inline placeholders, and turns them into a
 * Paragraph. Each style change opens a block at the current end of the text, and added text
 * extends the last block, so the blocks follow one another without gaps. build() copies the
 * collected state into the paragraph, so the builder keeps it until reset(), which leaves the
 * paragraph style and the fonts in place.
 */
#include "text/paragraph.h"

#include "tarvo/unicode/utf.h"

namespace tarvo::render::text {

std::u16string utf8ToUtf16(const std::string& utf8) { return unicode::utf8ToUtf16(utf8); }

ParagraphBuilder::ParagraphBuilder(ParagraphStyle style, std::shared_ptr<FontCollection> fonts)
    : style_(std::move(style)), fonts_(std::move(fonts)) {}

const TextStyle& ParagraphBuilder::peekStyle() const { return stack_.empty() ? style_.textStyle : stack_.back(); }

void ParagraphBuilder::startBlock() {
  // A block that got no text is replaced: two pushes in a row leave one block, with the inner
  // style.
  if (!blocks_.empty() && blocks_.back().start == blocks_.back().end) blocks_.pop_back();
  blocks_.push_back({text_.size(), text_.size(), peekStyle()});
}

void ParagraphBuilder::pushStyle(const TextStyle& style) {
  stack_.push_back(style);
  startBlock();
}

void ParagraphBuilder::pop() {
  if (!stack_.empty()) stack_.pop_back();
  startBlock();
}

void ParagraphBuilder::addText(const std::u16string& text) {
  if (text.empty()) return;
  if (blocks_.empty()) startBlock();
  text_ += text;
  blocks_.back().end = text_.size();
}

void ParagraphBuilder::addText(const std::string& utf8) { addText(utf8ToUtf16(utf8)); }

void ParagraphBuilder::addPlaceholder(const PlaceholderStyle& placeholder) {
  startBlock();
  TextStyle style = peekStyle();
  style.isPlaceholder = true;
  blocks_.back().style = style;
  placeholders_.push_back({text_.size(), placeholder, style});
  // The placeholder takes one UTF-16 unit in a block of its own, so text indices after it move by
  // one.
  text_ += char16_t(0xFFFC);
  blocks_.back().end = text_.size();
  startBlock();
}

std::unique_ptr<Paragraph> ParagraphBuilder::build() {
  if (!blocks_.empty() && blocks_.back().start == blocks_.back().end) blocks_.pop_back();
  // An empty paragraph still carries one block, whose style can give its height.
  if (blocks_.empty()) blocks_.push_back({0, 0, peekStyle()});
  auto paragraph = std::make_unique<Paragraph>(fonts_, style_, text_, blocks_, placeholders_);
  paragraph->setClientBreaks(client_);
  return paragraph;
}

void ParagraphBuilder::reset() {
  stack_.clear();
  text_.clear();
  blocks_.clear();
  placeholders_.clear();
  client_ = {};
}

}  // namespace tarvo::render::text
