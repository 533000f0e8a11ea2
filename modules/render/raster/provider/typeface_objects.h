// The typefaces one module instance holds natively for the drawing vocabulary's fonts: faces
// opened from bytes the module hands over, or the system's default face found through
// fontconfig. Each is named by a tagged 32-bit handle checked on every use, and gets a device
// handle the first time glyph runs draw with it.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "text/font_collection.h"
#include "text/typeface.h"

namespace tarvo::render::raster {

class TypefaceObjects {
 public:
  // Null when the bytes are not a font FreeType opens.
  uint32_t open(std::vector<uint8_t> bytes);
  // The system's default face (regular style); 0 when the system has no font.
  uint32_t systemDefault();
  // A face of another owner's FreeType library (a paragraph's font collection), held with it.
  uint32_t adopt(std::shared_ptr<text::Typeface> typeface, std::shared_ptr<void> owner);
  // Null for a stale or foreign handle.
  std::shared_ptr<text::Typeface> typeface(uint32_t handle) const;
  // What keeps the face's FreeType library alive (its owner, or these objects' own library).
  std::shared_ptr<void> libraryOwner(uint32_t handle) const;
  // The device handle glyph runs name the face by, added once.
  template <typename Add>
  uint32_t deviceHandle(uint32_t handle, Add&& add) {
    auto it = entries_.find(handle);
    if (it == entries_.end()) return 0;
    if (it->second.device == 0) {
      it->second.device = add(it->second.typeface);
      // The device keeps the face in its glyph cache: its library's owner lives as long as this.
      if (it->second.owner) drawn_.push_back(it->second.owner);
    }
    return it->second.device;
  }
  bool release(uint32_t handle) { return entries_.erase(handle) > 0; }
  size_t live() const { return entries_.size(); }

 private:
  uint32_t add(std::shared_ptr<text::Typeface> typeface, std::shared_ptr<void> owner = nullptr);
  struct Entry {
    std::shared_ptr<void> owner;  // first, so that it goes after the face
    std::shared_ptr<text::Typeface> typeface;
    uint32_t device = 0;
  };
  // Owns the FreeType library of every face here and finds the system's faces. Faces a device
  // holds in its glyph cache keep this collection's library in use, so it is shared with them
  // for as long as these objects live (which outlive the device).
  std::shared_ptr<text::FontCollection> fonts_ = std::make_shared<text::FontCollection>();
  std::vector<std::shared_ptr<void>> drawn_;
  uint32_t counter_ = 0;
  std::unordered_map<uint32_t, Entry> entries_;
};

}  // namespace tarvo::render::raster
