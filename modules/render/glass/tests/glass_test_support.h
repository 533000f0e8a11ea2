// Shared pieces of the glass tests: traps as exceptions, handles through a table, images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "glass/glass_programs.h"

namespace tarvo::render::glass::testing {

// What the test build's tarvo_native_fail throws.
struct Trap : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The trap text of a call, or "" when it returned.
inline std::string trapOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Trap& trap) {
    return trap.what();
  }
  return "";
}

// Handles 1, 2, … name the objects added; effects carry a uniform block size.
class TableHandles final : public ObjectHandles {
 public:
  std::uint32_t add(gfx::Ref<gfx::RefCounted> object, std::int64_t uniformBytes = -1) {
    entries_.push_back({std::move(object), uniformBytes});
    return static_cast<std::uint32_t>(entries_.size());
  }
  gfx::RefCounted* object(std::uint32_t handle) const override {
    return handle == 0 || handle > entries_.size() ? nullptr : entries_[handle - 1].object.get();
  }
  bool effectUniformBytes(std::uint32_t handle, std::uint32_t* bytes) const override {
    if (handle == 0 || handle > entries_.size() || entries_[handle - 1].uniformBytes < 0) return false;
    *bytes = static_cast<std::uint32_t>(entries_[handle - 1].uniformBytes);
    return true;
  }

 private:
  struct Entry {
    gfx::Ref<gfx::RefCounted> object;
    std::int64_t uniformBytes;
  };
  std::vector<Entry> entries_;
};

// A plain object to stand for an effect behind a handle.
struct Token : gfx::RefCounted {};

inline gfx::Ref<gfx::Image> image(int width, int height) {
  return gfx::Image::makeFromRGBA(width, height,
                                  std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), 0));
}

}  // namespace tarvo::render::glass::testing
