#pragma once

#include "bbox_index.h"
#include "display_list.h"

#include <memory>
#include <string>

namespace tarvo::gfx {

class Canvas;

// A finished recording. Drawables in it stay objects and draw live at each playback.
class Picture : public RefCounted {
 public:
  Rect cullRect() const { return cull_; }
  uint32_t uniqueID() const { return id_; }
  size_t approximateBytesUsed() const;
  int approximateOpCount() const { return int(list_.opCount()); }
  bool hasBBoxIndex() const { return index_ != nullptr; }
  // Plays the operations into canvas under its current matrix and clip; the canvas's
  // save count is the same afterwards. With an index, operations outside the canvas's
  // clip are skipped.
  void playback(Canvas* canvas) const;

  // Our own format: header, cull rect, op stream, object table. Drawables are stored
  // as snapshots (they play back as drawables drawing their snapshot). False with a
  // message when an object cannot be stored (effect objects other than dashes).
  bool serialize(std::vector<uint8_t>* out, std::string* error) const;
  static Ref<Picture> deserialize(const uint8_t* data, size_t size, std::string* error);

  const DisplayList& displayList() const { return list_; }

 private:
  friend class PictureRecorder;
  friend class PictureSerializer;
  Picture(Rect cull, DisplayList list, bool withIndex);
  Rect cull_;
  uint32_t id_;
  DisplayList list_;
  std::unique_ptr<BBoxIndex> index_;
};

}  // namespace tarvo::gfx
