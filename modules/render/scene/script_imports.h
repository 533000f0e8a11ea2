// The imports the realm script supplies to the module. Each call is synchronous on the realm
// thread and may call module exports again, so callers re-read what they hold afterwards.
// Addresses are pointers into module memory; the module build passes them as 32-bit offsets.
#pragma once

#include <cstdint>

namespace tarvo::render::scene {

class ScriptImports {
 public:
  virtual ~ScriptImports() = default;

  // The walk reaches a node: an answer of 3 to 9 paints it natively as that kind.
  virtual std::int32_t walkVisit(std::int32_t slot, double originX, double originY, std::int32_t flags,
                                 double cullOffsetX, double cullOffsetY, std::int32_t hasCullRect, double left,
                                 double top, double right, double bottom, std::int32_t canvas) = 0;
  // Writes up to capacity child slots into list; returns how many there are.
  virtual std::int32_t walkChildOrder(std::int32_t slot, std::int32_t* list, std::int32_t capacity) = 0;
  virtual void walkStackExhausted(std::int32_t slot) = 0;
  // Makes the node's leaf now; 0 = nothing is drawn for it in this walk.
  virtual std::int32_t walkLeaf(std::int32_t slot, double x, double y, double width, double height) = 0;
  // Records a host's content now.
  virtual std::int32_t walkRecord(std::int32_t slot, double x, double y, double contentX, double contentY,
                                  double offsetX, double offsetY, std::int32_t clip, std::int32_t walkFlags) = 0;
  virtual void walkHostFrame(std::int32_t slot, double x, double y, double width, double height, double contentX,
                             double contentY, double offsetX, double offsetY, std::int32_t flags, double scale) = 0;
  virtual void walkHostFrameEnd() = 0;
  // Writes the node's outsets (left, top, right, bottom) at out.
  virtual void walkDamageOutsets(std::int32_t slot, double* out) = 0;
  virtual void walkDamageTrace(std::int32_t slot, std::int32_t kind, double left, double top, double right,
                               double bottom, double areaBefore, double areaAfter) = 0;
  // Writes nine doubles into the exchange block; answer bits 0 to 2.
  virtual std::int32_t rasterTransformParameters(std::int32_t slot, double* block) = 0;
  // Fills the 24-double extent parameter block; returns the answer word.
  virtual std::int32_t paintExtentParameters(std::int32_t slot, double x, double y, double width, double height,
                                             std::int32_t kind, double* block) = 0;
  // Refreshes the node's matrix record.
  virtual void extentParameters(std::int32_t slot) = 0;
  // A host composite decision, while tracing; the seven details depend on the event.
  virtual void hostEvent(std::int32_t scope, std::int32_t event, std::int32_t reason, double detail1, double detail2,
                         double detail3, double detail4, double detail5, double detail6, double detail7) = 0;
  // Draws the host's entry in place.
  virtual void hostChild(std::int32_t entry, std::int32_t stageTaken) = 0;
  virtual std::int32_t hostFlatten(std::int32_t operation, double value, std::int32_t address) = 0;
  // Draws the entry for a bake; 0 = failure.
  virtual std::int32_t hostBake(std::int32_t entry) = 0;
  // 0 = the present was refused.
  virtual std::int32_t framePresent(std::int32_t presentMask, std::int32_t submitted) = 0;
  virtual void framePaintedImages(std::int32_t surfaceIndex, std::int32_t unclipped) = 0;
  virtual void frameLayoutExit(std::int32_t slot) = 0;
  // Writes the measured width and height (f32) into the layout scratch block.
  virtual void layoutMeasure(std::int32_t slot, float width, std::int32_t widthMode, float height,
                             std::int32_t heightMode) = 0;
  // The script raises an exception into its caller.
  [[noreturn]] virtual void layoutFail(const char* message) = 0;
  // The trace probes run as inline script snippets: the snippet's code, its argument
  // signature text and the argument buffer.
  virtual double traceBegin(std::int32_t snippet, std::int32_t signature, std::int32_t arguments) = 0;
  virtual std::int32_t traceEnd(std::int32_t snippet, std::int32_t signature, std::int32_t arguments) = 0;
  // Milliseconds.
  virtual double now() = 0;
};

}  // namespace tarvo::render::scene
