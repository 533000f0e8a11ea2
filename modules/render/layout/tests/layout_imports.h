// The realm script's imports for native layout tests: measured leaves are sized by a
// handler, failures throw their message, exits and trace calls are recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "scene/null_script_imports.h"

namespace tarvo::render::testing {

class LayoutImports final : public scene::NullScriptImports {
 public:
  // (slot, width, width mode, height, height mode) -> writes the size into the scratch block.
  std::function<void(std::int32_t, float, std::int32_t, float, std::int32_t)> onMeasure;
  std::vector<std::int32_t> exits;
  std::function<void(std::int32_t)> onExit;
  int measures = 0;
  int traceBegins = 0;
  int traceEnds = 0;
  double traceStart = -1;  // negative: tracing off

  void layoutMeasure(std::int32_t slot, float width, std::int32_t widthMode, float height,
                     std::int32_t heightMode) override {
    ++measures;
    if (onMeasure) onMeasure(slot, width, widthMode, height, heightMode);
  }
  [[noreturn]] void layoutFail(const char* message) override { throw std::runtime_error(message); }
  void frameLayoutExit(std::int32_t slot) override {
    exits.push_back(slot);
    if (onExit) onExit(slot);
  }
  double traceBegin(std::int32_t, std::int32_t, std::int32_t) override {
    ++traceBegins;
    return traceStart;
  }
  std::int32_t traceEnd(std::int32_t, std::int32_t, std::int32_t) override {
    ++traceEnds;
    return 0;
  }
};

}  // namespace tarvo::render::testing
