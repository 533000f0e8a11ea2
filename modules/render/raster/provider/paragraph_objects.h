// The font collections and paragraphs one module instance holds natively, named by 32-bit
// handles of their own (tagged so they never pass for a device or codec handle) that are
// checked on every use, and the device handles of the typefaces its paragraphs drew with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include "text/font_collection.h"
#include "text/paragraph.h"

namespace tarvo::render::raster {

class ParagraphObjects {
 public:
  uint32_t addFonts(std::shared_ptr<text::FontCollection> fonts);
  uint32_t addParagraph(std::unique_ptr<text::Paragraph> paragraph);
  // Null for a stale or foreign handle, or one of the other kind.
  std::shared_ptr<text::FontCollection> fonts(uint32_t handle) const;
  text::Paragraph* paragraph(uint32_t handle) const;
  bool release(uint32_t handle);
  // The device handle glyph runs name the typeface by, added once.
  template <typename Add>
  uint32_t typefaceHandle(const std::shared_ptr<text::Typeface>& typeface, Add&& add) {
    auto [it, added] = typefaces_.try_emplace(typeface.get(), 0);
    if (added) it->second = add(typeface);
    return it->second;
  }
  size_t live() const { return fonts_.size() + paragraphs_.size(); }

 private:
  uint32_t next(uint32_t tag);
  uint32_t counter_ = 0;
  std::unordered_map<uint32_t, std::shared_ptr<text::FontCollection>> fonts_;
  std::unordered_map<uint32_t, std::unique_ptr<text::Paragraph>> paragraphs_;
  std::map<const text::Typeface*, uint32_t> typefaces_;
};

}  // namespace tarvo::render::raster
