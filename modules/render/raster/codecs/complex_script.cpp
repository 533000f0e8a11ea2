/*
 * Turns a code point into a one-bit script flag with ICU, line-break class first, so a Thai digit
 * (class NU) gives 0.
 */
#include "codecs/complex_script.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

namespace tarvo::render::codecs {

int complexScriptBit(uint32_t codePoint) {
  // UChar32 is signed, hence the range check before the cast.
  if (codePoint > 0x10FFFF) return 0;
  const UChar32 c = UChar32(codePoint);
  if (u_getIntPropertyValue(c, UCHAR_LINE_BREAK) != U_LB_COMPLEX_CONTEXT) return 0;
  UErrorCode error = U_ZERO_ERROR;
  switch (uscript_getScript(c, &error)) {
    case USCRIPT_MYANMAR: return 1;
    case USCRIPT_KHMER: return 2;
    case USCRIPT_LAO: return 4;
    case USCRIPT_THAI: return 8;
    default: return 0;
  }
}

}  // namespace tarvo::render::codecs
