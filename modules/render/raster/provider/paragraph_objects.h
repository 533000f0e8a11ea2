// The font collections and paragraphs one module instance holds natively, named by 32-bit
// handles of their own (tagged so they never pass for a device or codec handle) that are
// checked on every use, and the device handles of the typefaces its paragraphs drew with.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <unordered_map>

#include "text/font_collection.h"
#include "text/paragraph.h"

namespace tarvo::render::raster {

class ParagraphObjects {
 public:
  uint32_t addFonts(std::shared_ptr<text::FontCollection> fonts);
  uint32_t addParagraph(std::unique_ptr<text::Paragraph> paragraph, std::shared_ptr<text::FontCollection> fonts);
  // Null for a stale or foreign handle, or one of the other kind.
  std::shared_ptr<text::FontCollection> fonts(uint32_t handle) const;
  text::Paragraph* paragraph(uint32_t handle) const;
  // The font collection a paragraph was built against; null for a stale handle.
  std::shared_ptr<text::FontCollection> fontsOf(uint32_t paragraph) const {
    auto it = paragraphs_.find(paragraph);
    return it == paragraphs_.end() ? nullptr : it->second.fonts;
  }
  bool release(uint32_t handle);
  // The device handle glyph runs name the typeface by, added once. The device keeps the typeface
  // in its glyph cache while its face belongs to the FreeType library of the paragraph's
  // collection, so that collection now lives as long as these objects (which outlive the device).
  template <typename Add>
  uint32_t typefaceHandle(uint32_t paragraph, const std::shared_ptr<text::Typeface>& typeface, Add&& add) {
    if (auto it = paragraphs_.find(paragraph); it != paragraphs_.end()) drawn_.insert(it->second.fonts);
    auto [it, added] = typefaces_.try_emplace(typeface.get(), 0);
    if (added) it->second = add(typeface);
    return it->second;
  }
  size_t live() const { return fonts_.size() + paragraphs_.size(); }

 private:
  uint32_t next(uint32_t tag);
  uint32_t counter_ = 0;
  std::unordered_map<uint32_t, std::shared_ptr<text::FontCollection>> fonts_;
  struct Entry {
    std::unique_ptr<text::Paragraph> paragraph;
    std::shared_ptr<text::FontCollection> fonts;
  };
  std::unordered_map<uint32_t, Entry> paragraphs_;
  std::set<std::shared_ptr<text::FontCollection>> drawn_;
  std::map<const text::Typeface*, uint32_t> typefaces_;
};

}  // namespace tarvo::render::raster
