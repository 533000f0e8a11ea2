// The realm script's imports for native tests: the extent, raster, trace, outset and flatten
// imports run a test's handler or record what they were given; every import is counted, and
// the rest answer 0.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "scene/script_imports.h"

namespace tarvo::render::testing {

// The arguments of one damage trace, in the order walkDamageTrace receives them. That method fills
// the struct by position, so moving a field here would silently swap values of the same type.
struct TraceCall {
  std::int32_t slot, kind;
  double left, top, right, bottom, areaBefore, areaAfter;
};

// A test sets the hooks and answer tables before it runs the code under test, then reads the
// counters and logs. Apart from layoutFail, an override first counts itself under a snake_case
// name, next logs its arguments where a list exists for them, and last runs its hook. With no hook
// or entry set it answers 0 and leaves output blocks alone, except for the outsets, which are
// written as zeros. Two overrides can throw instead of answering: extent parameters asked away
// from the origin, and layoutFail.
class RecordingImports final : public scene::ScriptImports {
 public:
  // (slot, width, height, kind, block) -> answer word.
  std::function<std::int32_t(std::int32_t, double, double, std::int32_t, double*)> onPaintExtentParameters;
  std::function<void(std::int32_t)> onExtentParameters;
  // Keyed by the names the overrides count under. Indexing with [] adds a missing name with 0, so
  // a test can read an import that was not called, though that read then changes the map's size.
  std::map<std::string, int> calls;
  // What the trace-start snippet answers (negative: tracing is off).
  double traceStart = 0;
  // rasterTransformParameters: the answer and matrix per slot; the hook runs inside the call.
  std::map<std::int32_t, std::pair<std::int32_t, std::array<double, 9>>> rasterAnswers;
  std::function<void(std::int32_t)> duringRasterCall;
  std::vector<std::int32_t> rasterCalls;
  std::vector<TraceCall> traces;
  std::map<std::int32_t, std::array<double, 4>> outsets;
  std::vector<std::int32_t> outsetCalls;
  std::function<std::int32_t(std::int32_t, double, std::int32_t)> flatten;
  // The walk's imports: visit (slot, origin x, origin y, flags, has cull, canvas), child order.
  std::function<std::int32_t(std::int32_t, double, double, std::int32_t, std::int32_t, std::int32_t)> onWalkVisit;
  std::function<std::int32_t(std::int32_t, std::int32_t*, std::int32_t)> onWalkChildOrder;
  std::vector<std::int32_t> stackExhausted;
  // Leaf requests by slot, and what the script does when asked (its answer).
  std::vector<std::int32_t> leafRequests;
  std::function<std::int32_t(std::int32_t)> onWalkLeaf;
  // The frame's imports: present (mask, submitted) -> answer; painted images (surface, unclipped).
  std::function<std::int32_t(std::int32_t, std::int32_t)> onFramePresent;
  std::vector<std::pair<std::int32_t, std::int32_t>> paintedImages;

  std::int32_t paintExtentParameters(std::int32_t slot, double x, double y, double width, double height,
                                     std::int32_t kind, double* block) override {
    // Counted before the position test, so a call that throws still shows up here.
    ++calls["paint_extent_parameters"];
    // The node's position is never part of the question.
    if (x != 0 || y != 0) throw std::logic_error("extent parameters asked at a position");
    // The hook gets no x or y, because both are known to be 0 by now. Without a hook the block
    // stays unwritten.
    return onPaintExtentParameters ? onPaintExtentParameters(slot, width, height, kind, block) : 0;
  }
  void extentParameters(std::int32_t slot) override {
    ++calls["extent_parameters"];
    if (onExtentParameters) onExtentParameters(slot);
  }

  std::int32_t walkVisit(std::int32_t slot, double x, double y, std::int32_t flags, double, double,
                         std::int32_t hasCull, double, double, double, double, std::int32_t canvas) override {
    count("walk_visit");
    // The unnamed doubles are dropped: a hook learns from hasCull that there is a cull rectangle,
    // but not where it lies.
    return onWalkVisit ? onWalkVisit(slot, x, y, flags, hasCull, canvas) : 0;
  }
  std::int32_t walkChildOrder(std::int32_t slot, std::int32_t* list, std::int32_t capacity) override {
    count("walk_child_order");
    return onWalkChildOrder ? onWalkChildOrder(slot, list, capacity) : 0;
  }
  void walkStackExhausted(std::int32_t slot) override {
    count("walk_stack_exhausted");
    stackExhausted.push_back(slot);
  }
  std::int32_t walkLeaf(std::int32_t slot, double, double, double, double) override {
    const std::int32_t n = count("walk_leaf");
    leafRequests.push_back(slot);
    // n is the 0 that count returns, so a request nobody handles answers 0 after it has been
    // logged.
    return onWalkLeaf ? onWalkLeaf(slot) : n;
  }
  std::function<std::int32_t(std::int32_t slot)> onWalkRecord;
  std::int32_t walkRecord(std::int32_t slot, double, double, double, double, double, double, std::int32_t,
                          std::int32_t) override {
    const std::int32_t n = count("walk_record");
    return onWalkRecord ? onWalkRecord(slot) : n;
  }
  void walkHostFrame(std::int32_t, double, double, double, double, double, double, double, double, std::int32_t,
                     double) override {
    count("walk_host_frame");
  }
  void walkHostFrameEnd() override { count("walk_host_frame_end"); }
  void walkDamageOutsets(std::int32_t slot, double* out) override {
    count("walk_damage_outsets");
    outsetCalls.push_back(slot);
    const auto it = outsets.find(slot);
    // All four outsets are written on each call, as zeros for a slot without an entry, so the
    // caller does not read values left from an earlier slot.
    for (int i = 0; i < 4; ++i) out[i] = it == outsets.end() ? 0 : it->second[static_cast<std::size_t>(i)];
  }
  void walkDamageTrace(std::int32_t slot, std::int32_t kind, double l, double t, double r, double b, double before,
                       double after) override {
    count("walk_damage_trace");
    traces.push_back({slot, kind, l, t, r, b, before, after});
  }
  std::int32_t rasterTransformParameters(std::int32_t slot, double* out) override {
    count("raster_transform_parameters");
    rasterCalls.push_back(slot);
    // The hook runs before the lookup, so an entry it adds or replaces in rasterAnswers is the one
    // this same call returns.
    if (duringRasterCall) duringRasterCall(slot);
    const auto it = rasterAnswers.find(slot);
    // A slot with no entry leaves out as the caller had it. With an entry, the nine doubles are
    // copied even when its answer word is 0.
    if (it == rasterAnswers.end()) return 0;
    for (int i = 0; i < 9; ++i) out[i] = it->second.second[static_cast<std::size_t>(i)];
    return it->second.first;
  }
  void hostEvent(std::int32_t, std::int32_t, std::int32_t, double, double, double, double, double, double,
                 double) override {
    count("host_event");
  }
  void hostChild(std::int32_t, std::int32_t) override { count("host_child"); }
  std::int32_t hostFlatten(std::int32_t operation, double value, std::int32_t address) override {
    count("host_flatten");
    return flatten ? flatten(operation, value, address) : 0;
  }
  std::int32_t hostBake(std::int32_t) override { return count("host_bake"); }
  std::int32_t framePresent(std::int32_t mask, std::int32_t submitted) override {
    count("frame_present");
    return onFramePresent ? onFramePresent(mask, submitted) : 0;
  }
  void framePaintedImages(std::int32_t surface, std::int32_t unclipped) override {
    count("frame_painted_images");
    paintedImages.emplace_back(surface, unclipped);
  }
  void frameLayoutExit(std::int32_t) override { count("frame_layout_exit"); }
  void layoutMeasure(std::int32_t, float, std::int32_t, float, std::int32_t) override { count("layout_measure"); }
  // Throwing keeps the [[noreturn]] promise without ending the process, and the message reaches
  // the test as a std::runtime_error. This override adds nothing to calls.
  [[noreturn]] void layoutFail(const char* message) override { throw std::runtime_error(message); }
  double traceBegin(std::int32_t, std::int32_t, std::int32_t) override {
    count("trace_begin");
    return traceStart;
  }
  std::int32_t traceEnd(std::int32_t, std::int32_t, std::int32_t) override { return count("trace_end"); }
  // The clock reads 0 on each call, so a span between two reads is 0 as well.
  double now() override { return count("now"); }

 private:
  // Returns 0 whatever the name, which lets an override count itself and give its default answer
  // in one expression.
  std::int32_t count(const char* name) {
    ++calls[name];
    return 0;
  }
};

}  // namespace tarvo::render::testing
