#include "msl_utf8.h"

#include <cstring>

int32_t msl_utf8_sequence_length(const unsigned char* s, size_t available)
{
    if (available == 0)
        return 0;
    unsigned char lead = s[0];
    if (lead < 0x80)
        return 1;
    int32_t length = 0;
    uint32_t minimum = 0;
    uint32_t code = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (available < static_cast<size_t>(length))
        return 0;
    for (int32_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (s[i] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void msl_copy_utf8_cut(char* out, size_t limit, const char* text)
{
    size_t length = std::strlen(text);
    size_t end = length < limit ? length : limit;
    if (end < length) {
        // Step back over continuation bytes so a sequence is kept whole or left out.
        size_t start = end;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        end = start;
    }
    std::memcpy(out, text, end);
    out[end] = '\0';
}
