// Exports of rolling-digit text. A record's handle is its address in module memory; pictures
// arrive as numbers (handles of the caller's reference-counted pictures) and each non-zero one
// gains a reference the record holds. Canvases are named by their handles in the walk's canvas
// table, as the other drawing exports name them; an unknown canvas draws nothing.
#include <cstdint>

#include "media/text/numeric_text.h"
#include "module/walk/module_box_services.h"
#include "runtime/conversions.h"

using tarvo::render::moduleWalk;
using tarvo::render::toHandle;
using tarvo::render::media::NumericTextRecord;
namespace gfx = tarvo::gfx;

#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

namespace {

gfx::Picture* pictureOf(double handle) {
  return reinterpret_cast<gfx::Picture*>(static_cast<std::uintptr_t>(toHandle(handle)));
}

NumericTextRecord* recordOf(int32_t handle) {
  return reinterpret_cast<NumericTextRecord*>(static_cast<std::uintptr_t>(static_cast<uint32_t>(handle)));
}

}  // namespace

extern "C" {

TARVO_EXPORT(_tarvo_numeric_text_create)
int32_t tarvo_numeric_text_create(int32_t n, double outgoing, double incoming) {
  auto record = NumericTextRecord::create(n, pictureOf(outgoing), pictureOf(incoming));
  return static_cast<int32_t>(reinterpret_cast<std::uintptr_t>(record.release()));
}

TARVO_EXPORT(_tarvo_numeric_text_parameters)
int32_t tarvo_numeric_text_parameters(int32_t record) {
  return static_cast<int32_t>(reinterpret_cast<std::uintptr_t>(recordOf(record)->block.data()));
}

TARVO_EXPORT(_tarvo_numeric_text_draw)
void tarvo_numeric_text_draw(int32_t canvas, int32_t record, double x, double y, double t) {
  if (gfx::Canvas* c = moduleWalk().canvases.find(canvas))
    tarvo::render::media::drawNumericText(*c, *recordOf(record), x, y, t);
}

TARVO_EXPORT(_tarvo_numeric_text_drop)
void tarvo_numeric_text_drop(int32_t record) {
  if (record == 0) return;
  std::unique_ptr<NumericTextRecord> owned(recordOf(record));
  // The block first, then the incoming picture's reference, then the outgoing one's.
  std::vector<uint8_t>().swap(owned->block);
  owned->incoming = nullptr;
  owned->outgoing = nullptr;
}

}  // extern "C"
