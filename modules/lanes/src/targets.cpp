/*
 * Picks the target kernels run on by testing the processor for each one, lowest first, and taking
 * the last that passes. A name in TARVO_LANES can lower that choice but not raise it. bestTarget
 * keeps its first answer, while targetAskedFor works it out at each call.
 */
#include "lanes/targets.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tarvo::lanes {

namespace {

// Must stay in the enum's ascending order: supportedList keeps it, and targetAskedFor takes the
// last entry as the best.
constexpr std::array<Target, 4> kAll = {Target::kScalar, Target::kBaseline, Target::kSse41, Target::kAvx2};

bool processorRuns(Target target) {
#if defined(__x86_64__)
  switch (target) {
    case Target::kScalar:
    case Target::kBaseline: return true;
    case Target::kSse41: return __builtin_cpu_supports("sse4.1");
    // A processor with AVX2 but no F16C does not count as kAvx2.
    case Target::kAvx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c");
  }
  return false;
#else
  return target == Target::kScalar || target == Target::kBaseline;
#endif
}

std::vector<Target> supportedList() {
  std::vector<Target> list;
  for (Target t : kAll)
    if (processorRuns(t)) list.push_back(t);
  return list;
}

}  // namespace

Target targetAskedFor(const char* asked) {
  // back() is valid because kScalar and kBaseline pass on every processor.
  const Target best = supportedList().back();
  if (!asked || !*asked) return best;
  const std::optional<Target> named = targetNamed(asked);
  if (!named) {
    std::fprintf(stderr, "[lanes] TARVO_LANES=%s is not one of scalar, baseline, sse4.1, avx2; using %s\n", asked,
                 targetName(best));
    return best;
  }
  // "avx2" on a processor whose best is kSse41 gives kSse41; "scalar" gives kScalar.
  return *named < best ? *named : best;
}

Target bestTarget() {
  static const Target best = targetAskedFor(std::getenv("TARVO_LANES"));
  return best;
}

std::span<const Target> supportedTargets() {
  static const std::vector<Target> list = supportedList();
  return list;
}

bool supports(Target target) { return processorRuns(target); }

const char* targetName(Target target) {
  switch (target) {
    case Target::kScalar: return "scalar";
    case Target::kBaseline: return "baseline";
    case Target::kSse41: return "sse4.1";
    case Target::kAvx2: return "avx2";
  }
  return "unknown";
}

std::optional<Target> targetNamed(std::string_view name) {
  for (Target t : kAll)
    if (name == targetName(t)) return t;
  return std::nullopt;
}

}  // namespace tarvo::lanes
