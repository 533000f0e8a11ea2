#include "msl_utf8.h"

#include <cstring>

void msl_copy_utf8_cut(char* out, size_t limit, const char* text) {
  size_t length = std::strlen(text);
  size_t end = length < limit ? length : limit;
  if (end < length) {
    // Step back over continuation bytes so a sequence is kept whole or left out.
    size_t start = end;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    end = start;
  }
  std::memcpy(out, text, end);
  out[end] = '\0';
}
