// The name of the instruction set a file is built for, as an identifier: the inline namespace
// of the lane operations and of kernels compiled once per target. tarvo_lane_kernels() passes
// it on the command line for the files it builds per target; every other file takes it from
// the compiler's own macros.
#pragma once

#if !defined(TARVO_LANES_NS)
#if defined(__AVX512BW__)
#define TARVO_LANES_NS avx512
#elif defined(__AVX2__)
#define TARVO_LANES_NS avx2
#elif defined(__SSE4_1__)
#define TARVO_LANES_NS sse41
#else
#define TARVO_LANES_NS baseline
#endif
#endif
