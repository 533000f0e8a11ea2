/* The C runtime facilities the module's code and the engine need in the wasm32 build,
 * served by the host through the module's imports instead of WASI: memory growth,
 * abort, failed assertions, local time and the interval-timer signals. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include "host_imports.h"
#include "wasm_signals.h"

enum { kPageSize = 65536 };

/* The allocator's break: the end of the memory it has taken so far. */
static uintptr_t currentBreak;

void* sbrk(intptr_t increment) {
  uintptr_t memoryEnd = (uintptr_t)__builtin_wasm_memory_size(0) * kPageSize;
  if (currentBreak == 0) currentBreak = memoryEnd;
  if (increment < 0) abort(); /* linear memory never shrinks */
  uintptr_t old = currentBreak;
  uintptr_t wanted = old + (uintptr_t)increment;
  if (wanted < old) {
    errno = ENOMEM;
    return (void*)-1;
  }
  if (wanted > memoryEnd) {
    /* The host grows the exported memory; it may grow more than asked. */
    if (!bedrock_host_grow_memory((uint32_t)wanted) || (uintptr_t)__builtin_wasm_memory_size(0) * kPageSize < wanted) {
      errno = ENOMEM;
      return (void*)-1;
    }
  }
  currentBreak = wanted;
  return (void*)old;
}

_Noreturn void abort(void) {
  bedrock_host_abort();
  __builtin_trap();
}

_Noreturn void __assert_fail(const char* expression, const char* file, int line, const char* function) {
  bedrock_host_assert_failed(expression, file, line, function);
  __builtin_trap();
}

/* Time-zone facts, read from the host once before the first local-time conversion. */
static struct {
  int read;
  int32_t offset;
  int32_t daylight;
  char standardName[16];
  char daylightName[16];
} zone;

struct tm* localtime_r(const time_t* time, struct tm* out) {
  if (!zone.read) {
    bedrock_host_time_zone(&zone.offset, &zone.daylight, zone.standardName, zone.daylightName);
    zone.read = 1;
  }
  bedrock_host_local_time((int64_t)*time, out);
  return out;
}
