// For fuzz targets: the most heap a reader holds at once while it reads one input, measured
// through AddressSanitizer's allocation hooks. A target brackets the reader with a Measure and
// aborts when the peak passes what the reader promises for an input of that size.
//
// The hooks are plain functions, so the counts they keep are process-wide; a fuzz target runs
// one input at a time on one thread, and Measure sets them back on entry.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tarvo::fuzzing {

class AllocationPeak {
 public:
  // Counts from now on: the bytes allocated and not freed since, at their highest.
  class Measure {
   public:
    Measure() {
      install();
      state().live = 0;
      state().peak = 0;
      state().on = true;
    }
    ~Measure() { state().on = false; }
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;
    size_t peak() const { return size_t(state().peak); }
  };

 private:
  struct State {
    bool on = false;
    int64_t live = 0;  // below zero when blocks from before the measure are freed
    int64_t peak = 0;
  };
  static State& state() {
    static State counts;
    return counts;
  }
  static void install() {
    static const bool installed = [] {
      __sanitizer_install_malloc_and_free_hooks(&allocated, &freed);
      return true;
    }();
    (void)installed;
  }
  static void allocated(const volatile void*, size_t size) {
    State& s = state();
    if (!s.on) return;
    s.live += int64_t(size);
    s.peak = std::max(s.peak, s.live);
  }
  static void freed(const volatile void* block) {
    State& s = state();
    if (!s.on || block == nullptr) return;
    s.live -= int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(block)));
  }
};

}  // namespace tarvo::fuzzing
