// libFuzzer entry: the byte stream a realm channel reads from its peer, cut into reads as the
// first byte says: the frames (length, binary property list), then what the desktop process
// reads from the realm process's messages (the op, a page call's session, call and JSON
// arguments, a capture reply's surfaces). The reader holds no more than one frame's bound
// plus the last read, and every surface image it yields has exactly its rows' pixels.
#include <cstdint>
#include <cstdlib>

#include "json/BoundedJSON.h"
#include "realm/channel/frame_reader.h"
#include "realm/channel/message_fields.h"
#include "realm/desktop/wire_surfaces.h"

using namespace tarvo;
using namespace tarvo::realm;

namespace {

void readAsTheDesktopDoes(const plist::Dictionary& message) {
  const std::string op = stringField(message, "op");
  (void)plist::find<std::string>(message, "s");
  auto args = tarvo::parseJSON(stringField(message, "args"));
  (void)args;
  (void)integerField(message, "id");
  double width = 0, height = 0;
  (void)pairField(message, "size", width, height);
  (void)boolField(message, "record");
  (void)realField(message, "scale", 1);
  for (const CapturedSurface& surface : surfacesFromWire(message)) {
    const SurfaceImage& image = surface.image;
    if (image.pixels.size() != uint64_t(image.width) * image.height * 4) std::abort();
    if (!surface.values.is_object()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Reads of 1 to 256 bytes, as a socket may cut the stream anywhere.
  const size_t step = size_t(data[0]) + 1;
  FrameReader reader;
  size_t appended = 0, framed = 0;
  for (size_t at = 1; at < size; at += step) {
    const size_t n = std::min(step, size - at);
    reader.append(data + at, n);
    appended += n;
    size_t frameBytes = 0;
    const bool wasBroken = reader.broken();
    for (const plist::Dictionary& message : reader.take(frameBytes)) readAsTheDesktopDoes(message);
    framed += frameBytes;
    if (framed > appended) std::abort();
    if (reader.broken() && (reader.error().empty() || (wasBroken && frameBytes != 0))) std::abort();
    // Unbroken, the reader holds at most one incomplete frame, which is within the bound.
    if (!reader.broken() && reader.buffered() > size_t(FrameReader::kMaxBody) + 4 + n) std::abort();
    if (!reader.broken() && reader.buffered() != appended - framed) std::abort();
  }
  return 0;
}
