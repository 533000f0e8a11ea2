#pragma once

// Owners of the ICU iterators and bidi runs the paragraph engine opens.
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>

#include "app/UniquePtr.h"

namespace tarvo::app {

template <>
struct UniqueDeleter<UBiDi> {
  void operator()(UBiDi* bidi) const noexcept { ubidi_close(bidi); }
};
template <>
struct UniqueDeleter<UBreakIterator> {
  void operator()(UBreakIterator* iterator) const noexcept { ubrk_close(iterator); }
};

}  // namespace tarvo::app
