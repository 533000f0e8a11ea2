// The painted-image list a walk leaves for the script: a count word, then that many entries
// (slots of painted image leaves, complements of composited host slots). Walks only append; the
// script reads the list after each surface and may set the count back to 0, which also gives
// back the entries' room, so a script that keeps up holds the list to one frame's entries.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvo::render::scene {

class PaintedImages {
 public:
  std::int32_t count() {
    trim();
    return words_[0];
  }
  void append(std::int32_t entry) {
    trim();
    words_.push_back(entry);
    ++words_[0];
  }
  void append(const std::vector<std::int32_t>& entries) {
    trim();
    words_.insert(words_.end(), entries.begin(), entries.end());
    words_[0] += static_cast<std::int32_t>(entries.size());
  }
  // The entries after the first `mark` (an earlier count()), taken off the list.
  std::vector<std::int32_t> takeAfter(std::int32_t mark) {
    trim();
    const std::int32_t from = mark < 0 ? 0 : mark > words_[0] ? words_[0] : mark;
    std::vector<std::int32_t> taken(words_.begin() + 1 + from, words_.end());
    words_.resize(static_cast<std::size_t>(from) + 1);
    words_[0] = from;
    return taken;
  }
  void clear() { words_.assign(1, 0); }
  // The count word and the entries, as the script sees them.
  const std::vector<std::int32_t>& words() const { return words_; }
  std::int32_t* data() { return words_.data(); }

 private:
  // The script may have changed the count word: the entries end where it says (never past the
  // entries there are, never before the first).
  void trim() {
    const std::size_t held = words_.size() - 1;
    const std::size_t count = words_[0] < 0 ? 0 : static_cast<std::size_t>(words_[0]);
    if (count > held) {
      words_[0] = static_cast<std::int32_t>(held);
      return;
    }
    words_[0] = static_cast<std::int32_t>(count);
    words_.resize(count + 1);
  }
  std::vector<std::int32_t> words_{0};
};

}  // namespace tarvo::render::scene
