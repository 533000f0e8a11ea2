#pragma once
// Touch-like pointers of the runtime page turned into what a desktop web view understands: one
// click for a tap, scrolling once the first pointer has moved more than 10 points, and magnify
// and rotate gestures once two pointers are down. It keeps the state of one pointer sequence
// (first "down" to last "up", or "cancel") and tells a `PointerActions` what to send.

#include "tarvo/product/webviews/webview_shapes.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tarvo::webviews {

enum class GestureType { magnify = 30, rotate = 18 };
enum class GesturePhase { began = 1, changed = 4, ended = 8, cancelled = 16 };

class PointerActions {
 public:
  virtual ~PointerActions() = default;
  // The first pointer of a sequence went down: choose the view under it and move the mouse there.
  virtual void sequenceStarted(PagePoint point) = 0;
  virtual void click(PagePoint point) = 0;
  // Scroll-wheel deltas in pixels (positive dy: the content follows the finger down).
  virtual void scroll(double dx, double dy, PagePoint point) = 0;
  virtual void gesture(GestureType type, GesturePhase phase, double delta, PagePoint centre) = 0;
  // No pointer is left (last "up", or "cancel"): the sequence's view is forgotten.
  virtual void sequenceEnded() = 0;
};

class PointerSequence {
 public:
  // One "browser-pointer" value; the error text of the reply, or none. An error changes nothing.
  std::optional<std::string> handle(const nlohmann::json& value, PointerActions& actions);
  // Ends a running gesture (cancelled) and forgets every pointer, as "cancel" does.
  void cancel(PointerActions& actions);
  bool active() const { return !pointers_.empty(); }

 private:
  void updateGesture(GesturePhase phase, PointerActions& actions);

  std::map<long long, PagePoint> pointers_;
  std::optional<long long> primary_;
  PagePoint primaryStart_;
  PagePoint lastPoint_;
  bool scrolling_ = false;
  std::optional<std::pair<long long, long long>> gesturePair_;
  bool gestureUsed_ = false;
  double gestureSpan_ = 0;
  double gestureAngle_ = 0;
};

}  // namespace tarvo::webviews
