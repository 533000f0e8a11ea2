#pragma once

// Owners of the FreeType, HarfBuzz, fontconfig and ICU values the paragraph engine keeps.
#include "app/FontconfigPtr.h"
#include "app/FreeTypePtr.h"
#include "app/HarfBuzzPtr.h"
#include "app/IcuPtr.h"

namespace tarvo::app {

// The paragraph engine's spelling of UniquePtr.
template <typename T>
using TextUniquePtr = UniquePtr<T>;

}  // namespace tarvo::app
