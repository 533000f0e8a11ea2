/*
 * Reads CLOCK_MONOTONIC as one double: 2 s and 500000000 ns give 2.5.
 */
#include "realm/layers/media_time.h"

#include <time.h>

namespace tarvo::realm {

double mediaTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

}  // namespace tarvo::realm
