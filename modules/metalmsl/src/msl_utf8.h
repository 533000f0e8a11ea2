// UTF-8 helpers for texts that leave the compiler: cuts on character
// boundaries and the length of a well-formed sequence.
#pragma once

#include <cstddef>
#include <cstdint>

// Length of the well-formed UTF-8 sequence at `text` (1 to 4), or 0 when the
// bytes there are not one (a stray, overlong or cut sequence).
int32_t msl_utf8_sequence_length(const unsigned char* text, size_t available);
// Copies at most `limit` bytes of `text` into `out` (capacity > limit),
// never ending inside a multi-byte sequence; always NUL-terminated.
void msl_copy_utf8_cut(char* out, size_t limit, const char* text);
