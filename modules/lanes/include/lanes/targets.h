// The instruction sets a kernel runs on, and the choice between them: made once per process
// from what the processor has, capped by TARVO_LANES.
//
// A kernel source is compiled once per target (tarvo_lane_kernels() in CMake) into the
// namespace the target names; its file ends with a table of its entry points, which callers
// declare with TARVO_LANES_DECLARE and pick with TARVO_LANES_PICK.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarvo::lanes {

// Lowest first. kScalar is no instruction set but each kernel's one-pixel-at-a-time form, the
// reference the vector forms are checked against; kBaseline is what every processor of the
// build's architecture has (SSE2 on x86-64, the generic vectors on wasm32).
enum class Target : uint8_t { kScalar, kBaseline, kSse41, kAvx2 };

// The target kernels run on: the best the processor runs, or the one TARVO_LANES names
// ("scalar", "baseline", "sse4.1", "avx2") when that is lower. Read once.
Target bestTarget();

// The target TARVO_LANES=asked gives on this processor (null or empty: the best it runs; a
// name it does not know: the best, said once on stderr).
Target targetAskedFor(const char* asked);

// Every target this processor runs, kScalar first, whatever TARVO_LANES says (for tests that
// compare them).
std::span<const Target> supportedTargets();

bool supports(Target target);
const char* targetName(Target target);
std::optional<Target> targetNamed(std::string_view name);

// Of one table per target, target's (kScalar takes the baseline table: its kernels decide
// themselves to run one pixel at a time).
template <class Table>
const Table& pick(Target target, const Table& baseline, const Table& sse41, const Table& avx2) {
  switch (target) {
    case Target::kAvx2: return avx2;
    case Target::kSse41: return sse41;
    default: return baseline;
  }
}

}  // namespace tarvo::lanes

// Declares one object per target namespace (in the enclosing namespace), e.g.
//   TARVO_LANES_DECLARE(extern const RowKernels kRowKernels)
// and TARVO_LANES_PICK(target, kRowKernels) is then target's.
#if defined(__x86_64__)
#define TARVO_LANES_DECLARE(declaration) \
  namespace baseline {                   \
  declaration;                           \
  }                                      \
  namespace sse41 {                      \
  declaration;                           \
  }                                      \
  namespace avx2 {                       \
  declaration;                           \
  }
#define TARVO_LANES_PICK(target, name) ::tarvo::lanes::pick((target), baseline::name, sse41::name, avx2::name)
#else
#define TARVO_LANES_DECLARE(declaration) \
  namespace baseline {                   \
  declaration;                           \
  }
#define TARVO_LANES_PICK(target, name) ((void)(target), baseline::name)
#endif
