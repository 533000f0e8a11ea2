/*
 * Appends a name to WGSL output, putting "_msl_" before reserved words; the combined name is cut
 * to 255 bytes.
 */
#include "msl_emit_wgsl.h"
#include "wgsl_reserved_words.h"

#include <cstdio>

bool msl_is_wgsl_reserved_word(const char* name) { return tarvo::wgsl::must_rename(name); }

void msl_wgsl_safe_name(MslTextBuffer* buffer, const char* name) {
  char scratch[256];
  std::snprintf(scratch, sizeof scratch, "%s%s", msl_is_wgsl_reserved_word(name) ? "_msl_" : "", name);
  msl_buffer_append(buffer, scratch);
}
