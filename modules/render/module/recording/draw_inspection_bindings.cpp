// The script functions of draw inspection: "p15" arms it, "p14" reads the result as one
// script object; and "p1e", the text-visit statistics that the text visits keep.
#include "module/recording/draw_inspection_bindings.h"

#include "bind/bind.h"
#include "bind/value_block.h"
#include "module/walk/module_text_leaves.h"
#include "module/recording/script_recorder_bindings.h"

namespace tarvo::render {
namespace {

void arm(std::int32_t capacity, std::int32_t frameLimit, std::int32_t identity, double target) {
  inspectArm(capacity, frameLimit, identity, target);
}

// Writes count as the array's length and then that many numbers, so values must point at no fewer
// than count floats: 16 for a matrix, 4 for the ink bounds.
void numbers(bind::ValueBlock& out, const float* values, std::uint32_t count) {
  out.array(count);
  for (std::uint32_t i = 0; i < count; ++i) out.number(values[i]);
}

// Builds the whole report in one block, declaring the size of a container before its contents. A
// key added or dropped here needs its count changed too: 3 covers rows, dropped and frames, and 13
// covers the keys of one row. With no rows the script still gets an empty array and both counts.
bind::Value read() {
  const scene::InspectionReport report = inspectRead();
  bind::ValueBlock out;
  out.object(3).key("rows").array(static_cast<std::uint32_t>(report.rows.size()));
  for (const scene::InspectionEntry* e : report.rows) {
    out.object(13);
    out.key("slot").number(e->slot);
    out.key("tag").number(e->tag);
    out.key("frame").number(e->frame);
    out.key("target").number(e->target);
    out.key("device").number(e->device);
    out.key("kind").string(e->kind);
    out.key("identity").number(e->identity);
    out.key("ctm");
    // The pointer from data() is used within this statement alone, so a temporary returned by
    // rowByRow is still alive while numbers reads its 16 floats.
    numbers(out, scene::rowByRow(e->matrix).data(), 16);
    out.key("deviceCtm");
    numbers(out, scene::rowByRow(e->deviceMatrix).data(), 16);
    out.key("clip").array(4);
    for (std::int32_t v : e->clip) out.number(v);
    out.key("clipRectangular").boolean(e->clipRectangular != 0);
    out.key("clipAntialiased").boolean(e->clipAntialiased != 0);
    out.key("inkBounds");
    numbers(out, e->ink.data(), 4);
  }
  out.key("dropped").number(report.dropped);
  out.key("frames").number(report.frames);
  return out.take();
}

// Live recordings, their bytes, recordings stored, key hits, recordings released, visits made.
bind::Value textVisitStatistics() {
  const media::VisitStatistics& statistics = textLeafStore().visitStatistics();
  bind::ValueBlock out;
  // The length follows the statistics themselves, and the entries go out without keys, so a script
  // tells them apart by position.
  out.array(static_cast<std::uint32_t>(statistics.size()));
  for (double v : statistics) out.number(v);
  return out.take();
}

}  // namespace

void registerDrawInspectionFunctions() {
  bind::function<&arm>("p15");
  bind::function<&read>("p14");
}

void registerTextVisitStatistics() { bind::function<&textVisitStatistics>("p1e"); }

}  // namespace tarvo::render
