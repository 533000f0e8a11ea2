/*
 * Splits the buffered bytes into length-prefixed frames and decodes each body, leaving an
 * incomplete tail for the next call.
 */
#include "realm/channel/frame_reader.h"

#include <cstring>

#include "platform/plist/bplist.h"

namespace tarvo::realm {
namespace {

// A buffer this large is copied rather than shifted once frames are taken from it.
constexpr size_t kCompactInPlaceLimit = 0x40000;

}  // namespace

std::vector<plist::Dictionary> FrameReader::take(size_t& frameBytes) {
  std::vector<plist::Dictionary> messages;
  frameBytes = 0;
  if (broken()) return messages;
  size_t pos = 0;
  // pos only moves past whole frames, so the subtraction cannot wrap; a 10-byte body advances it
  // by 14.
  while (buffer_.size() - pos >= 4) {
    uint32_t length;
    std::memcpy(&length, buffer_.data() + pos, 4);
    if (length > kMaxBody) {
      error_ = "a frame of " + std::to_string(length) + " bytes is longer than any message";
      // Messages decoded earlier in this call are still returned; the error set above makes later
      // calls return none.
      buffer_.clear();
      buffer_.shrink_to_fit();
      return messages;
    }
    if (buffer_.size() - pos - 4 < length) break;
    auto value = plist::decodeBinary({buffer_.data() + pos + 4, length});
    if (value && value->is<plist::Dictionary>()) messages.push_back(std::move(*value->as<plist::Dictionary>()));
    pos += 4 + size_t(length);
  }
  frameBytes = pos;
  // At pos 0 the erase does nothing, so a large partial frame is not recopied on every call.
  if (pos == 0 || buffer_.size() <= kCompactInPlaceLimit) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(pos));
  } else {
    buffer_ = std::vector<uint8_t>(buffer_.begin() + ptrdiff_t(pos), buffer_.end());
  }
  return messages;
}

}  // namespace tarvo::realm
