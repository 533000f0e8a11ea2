#pragma once

#include <memory>

namespace tarvo::app {

// The one owner of C library values that are freed rather than reference counted (or whose
// reference we hold alone). Each library's header beside this one specialises UniqueDeleter for
// its own types, once, so a type has one way to be freed wherever it is held:
// GObjectPtr.h (GLib), HarfBuzzPtr.h, FreeTypePtr.h, FontconfigPtr.h, IcuPtr.h, PangoPtr.h, AVPtr.h,
// PixmanPtr.h.
// Reference-counted values have their own owners (GObjectPtr, CairoPtr); plain malloc memory
// is held by MallocPtr.h.
template <typename T>
struct UniqueDeleter;

template <typename T>
using UniquePtr = std::unique_ptr<T, UniqueDeleter<T>>;

}  // namespace tarvo::app
