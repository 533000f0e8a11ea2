// Whether the row and blur kernels may take their eight-lane (AVX2) forms on this processor.
// The program is built for baseline x86-64; the wider forms are compiled beside the baseline
// ones with target attributes and chosen at run time by this answer, asked once.
#pragma once

namespace tarvo::raster {

#if defined(__x86_64__)
#define TARVO_WIDE_LANES 1
inline bool wideLanes() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#else
inline bool wideLanes() { return false; }
#endif

}  // namespace tarvo::raster
