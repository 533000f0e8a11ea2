// The dictionary a code point's line breaking needs: Myanmar 1, Khmer 2, Lao 4, Thai 8, or 0
// when its line-break class is not SA (Complex_Context) or its script is another one.
#pragma once

#include <cstdint>

namespace tarvo::render::codecs {

int complexScriptBit(uint32_t codePoint);

}  // namespace tarvo::render::codecs
