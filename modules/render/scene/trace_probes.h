// The trace probes: two inline script snippets the module calls around timed work. The begin
// probe answers the start time; the end probe reports the kind, that start and a label.
#pragma once

#include <cstdint>

#include "scene/script_imports.h"

namespace tarvo::render::scene {

// Module addresses are 32 bits wide; the native build's stand-ins never read them.
inline std::int32_t moduleAddress(const void* pointer) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer)));
}

inline double traceProbeBegin(ScriptImports& imports) {
  static constexpr char kSnippet[] = "tarvo_trace_begin";
  return imports.traceBegin(moduleAddress(kSnippet), 0, 0);
}

inline void traceProbeEnd(ScriptImports& imports, std::int32_t kind, double start, const char* label = "") {
  static constexpr char kSnippet[] = "tarvo_trace_end";
  static constexpr char kSignature[] = "idp";
  // The snippet's argument buffer for "idp": an i32, a double aligned to 8, an address.
  struct Arguments {
    std::int32_t kind;
    std::int32_t padding;
    double start;
    std::int32_t label;
  } arguments{kind, 0, start, moduleAddress(label)};
  imports.traceEnd(moduleAddress(kSnippet), moduleAddress(kSignature), moduleAddress(&arguments));
}

}  // namespace tarvo::render::scene
