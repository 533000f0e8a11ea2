#include "anim/anim_failure.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/fatal.h"

namespace tarvo::render::anim {

void animFail(const char* format, ...) {
  // Only integer and text conversions are formatted here, so the locale plays no part.
  char message[256];
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  tarvo_native_fail(message);
}

}  // namespace tarvo::render::anim
