// First pass of a compile: expands object-like macros line by line, blanks
// `#define` lines and refuses the directives the compiler cannot honour.
// Every input line yields exactly one output line.
#pragma once

#include "msl_text_buffer.h"

#include <cstdint>

struct MslMacro {
  char name[64];
  char value[256];
};

constexpr int32_t kMslMacroCapacity = 128;
constexpr int32_t kMslPredefinedMacroCount = 23;

struct MslMacroTable {
  MslMacro entries[kMslMacroCapacity];
  int32_t count;
};

// Preprocesses a NUL-terminated source into `output` (a fresh buffer the caller
// frees with msl_buffer_free). Returns 1 on success; on failure returns 0,
// leaves `output` empty and writes a message of at most 255 characters.
int msl_preprocess(const char* source, MslTextBuffer* output, char error[256]);
