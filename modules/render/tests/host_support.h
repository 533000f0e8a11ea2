// Compositor hosts over stand-in script imports and services: pictures named by handle,
// canvases named by handle, host events and draw labels logged.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gfx/paint.h"
#include "gfx/picture_recorder.h"
#include "scene/hosts/compositor_hosts.h"
#include "scene/null_script_imports.h"

namespace tarvo::render::testing {

// Lets compositor hosts run in a test without a script realm, by answering their imports and
// services from plain public members. HostImports logs events and child visits and forwards some
// calls to callbacks a test may set, while HostServicesStandIn resolves handles through maps the
// test fills and logs labels, traces and forgotten nodes. The logs grow until the test clears
// them, so a count covers all frames since the last clear. The maps hold raw pointers, so the test
// must keep the canvases and pictures alive.
class HostImports final : public scene::NullScriptImports {
 public:
  std::vector<std::array<double, 10>> events;
  std::vector<std::pair<std::int32_t, std::int32_t>> children;
  std::function<void(std::int32_t entry)> onChild;
  std::function<std::int32_t(std::int32_t, double, std::int32_t)> flatten;
  double clock = 0;

  void hostEvent(std::int32_t scope, std::int32_t event, std::int32_t reason, double d1, double d2, double d3,
                 double d4, double d5, double d6, double d7) override {
    events.push_back({double(scope), double(event), double(reason), d1, d2, d3, d4, d5, d6, d7});
  }
  void hostChild(std::int32_t entry, std::int32_t stageTaken) override {
    children.emplace_back(entry, stageTaken);
    // Runs after the entry is logged, so a callback that looks at children already finds its own
    // entry there.
    if (onChild) onChild(entry);
  }
  std::int32_t hostFlatten(std::int32_t operation, double value, std::int32_t address) override {
    // Without a callback the answer is 0, so a test that needs another result must set flatten
    // first.
    return flatten ? flatten(operation, value, address) : 0;
  }
  std::int32_t hostBake(std::int32_t) override { return 1; }
  // Each reading advances the clock by 1 before returning it: 1, 2, 3 from the start. Elapsed
  // times thus count the readings made and are the same on every run.
  double now() override { return clock += 1; }

  // Scope, event, reason of every event, in order.
  std::vector<std::array<int, 3>> triples() const {
    std::vector<std::array<int, 3>> out;
    for (const auto& e : events) out.push_back({int(e[0]), int(e[1]), int(e[2])});
    return out;
  }

  std::int32_t framePresent(std::int32_t, std::int32_t) override { return 1; }
};

class HostServicesStandIn final : public scene::HostServices {
 public:
  std::map<std::int32_t, gfx::Canvas*> canvases;
  std::map<std::uint32_t, gfx::Picture*> pictures;
  std::vector<std::string> labels;
  // Stays at 12345 until setGlyphCacheLimit is called, which lets a test tell an untouched limit
  // from one that was set.
  std::uint32_t glyphLimit = 12345;
  scene::TextRasterStats text;
  std::vector<std::int32_t> forgotten;
  struct Trace {
    std::int32_t mode;
    std::array<double, 4> rect;
    bool whole;
  };
  std::vector<Trace> traces;
  bool rasterised = false;
  scene::ForwardingCanvas* forwarding = nullptr;
  std::vector<std::int32_t> accumulators, forced;

  gfx::Canvas* canvas(std::int32_t handle) override {
    // Uses find because operator[] would insert a null entry for an unknown handle, which handleOf
    // would then walk over.
    const auto found = canvases.find(handle);
    return found == canvases.end() ? nullptr : found->second;
  }
  std::int32_t handleOf(const gfx::Canvas* canvas) override {
    // The map is ordered, so a canvas registered under several handles answers with the lowest. 0
    // means not found, so handle 0 should not be used for a real canvas.
    for (const auto& [handle, c] : canvases)
      if (c == canvas) return handle;
    return 0;
  }
  gfx::Picture* picture(std::uint32_t handle) override {
    const auto found = pictures.find(handle);
    return found == pictures.end() ? nullptr : found->second;
  }
  void inspect(const gfx::Canvas*, std::int32_t, const char* label, std::uint32_t, const gfx::Rect&) override {
    labels.emplace_back(label);
  }
  // Returns a reference to the member, so the caller can replace the active canvas and the test
  // can see or preset it through forwarding.
  scene::ForwardingCanvas*& activeForwarding() override { return forwarding; }
  scene::MotionCache* motion = nullptr;
  scene::MotionCache* motionCache() override { return motion; }
  void setGlyphCacheLimit(std::uint32_t bytes) override { glyphLimit = bytes; }
  scene::TextRasterStats textRasterStats() override { return text; }
  void forgetNode(std::int32_t node) override { forgotten.push_back(node); }
  bool subtreeRaster(std::int32_t) override { return rasterised; }
  void damageTrace(const scene::TraceContext&, std::int32_t, scene::TraceRecord& record, std::int32_t mode) override {
    // Copies the record's values at the time of the call, so later changes to the record don't
    // alter the log.
    traces.push_back({mode, {record.left, record.top, record.right, record.bottom}, record.unbounded});
  }
  bool forceFull(std::int32_t id) override {
    // Only ids the test listed in accumulators are accepted. Others answer false and are not
    // logged, so forced holds just the successful requests, with repeats kept.
    if (std::find(accumulators.begin(), accumulators.end(), id) == accumulators.end()) return false;
    forced.push_back(id);
    return true;
  }
  std::vector<std::int32_t> modes() const {
    std::vector<std::int32_t> out;
    for (const auto& t : traces) out.push_back(t.mode);
    return out;
  }

  int countLabel(const std::string& label) const {
    int n = 0;
    // The comparison adds 1 for an exact match and 0 otherwise; a label that merely contains the
    // text is not counted.
    for (const auto& l : labels) n += l == label;
    return n;
  }
};

// A picture filling rect with one colour.
inline gfx::Ref<gfx::Picture> filledPicture(const gfx::Rect& rect, gfx::Color4f colour) {
  gfx::PictureRecorder recorder;
  // The rectangle serves as both recording bounds and content, so the fill reaches exactly to the
  // picture's cull edges.
  gfx::Canvas* c = recorder.beginRecording(rect);
  gfx::Paint paint;
  paint.setColor(colour);
  c->drawRect(rect, paint);
  return recorder.finishRecordingAsPicture();
}

using Row = std::array<double, 7>;

}  // namespace tarvo::render::testing
