/*
 * Lets UniquePtr release fontconfig patterns, font sets, object sets and configurations, each with
 * the library's own destroy function.
 */
#pragma once

// Owners of fontconfig values.
#include <fontconfig/fontconfig.h>

#include "app/UniquePtr.h"

namespace tarvo::app {

template <>
struct UniqueDeleter<FcPattern> {
  void operator()(FcPattern* pattern) const noexcept { FcPatternDestroy(pattern); }
};
template <>
struct UniqueDeleter<FcFontSet> {
  void operator()(FcFontSet* set) const noexcept { FcFontSetDestroy(set); }
};
template <>
struct UniqueDeleter<FcObjectSet> {
  void operator()(FcObjectSet* objects) const noexcept { FcObjectSetDestroy(objects); }
};
template <>
struct UniqueDeleter<FcConfig> {
  // Drops one reference; the configuration is freed once none remain.
  void operator()(FcConfig* config) const noexcept { FcConfigDestroy(config); }
};

}  // namespace tarvo::app
