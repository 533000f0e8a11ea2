// Texts that leave the compiler are cut on character boundaries.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies at most `limit` bytes of `text` into `out` (capacity > limit),
// never ending inside a multi-byte sequence; always NUL-terminated.
void msl_copy_utf8_cut(char* out, size_t limit, const char* text);
