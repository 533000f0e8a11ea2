#pragma once
// Holding the page content in place while the window frame moves: the translation that keeps
// the content's top-left corner where it was on screen, accumulated over consecutive moves
// until a layout made for the new size is presented.

#include <optional>

namespace tarvo {

// A window rectangle in screen points, origin at the bottom left.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct ContentOffset {
  double dx = 0;
  double dy = 0;  // upwards, as screen coordinates go
  bool operator==(const ContentOffset&) const = default;
};

class ContentHold {
 public:
  // Adds the move from `from` to `to`; true when this begins a hold.
  bool hold(const ScreenRect& from, const ScreenRect& to);
  // Ends a hold: the translation that was in force, or none when nothing was held.
  std::optional<ContentOffset> release();

  bool holding() const { return holding_; }
  ContentOffset offset() const { return offset_; }

 private:
  bool holding_ = false;
  ContentOffset offset_;
};

}  // namespace tarvo
