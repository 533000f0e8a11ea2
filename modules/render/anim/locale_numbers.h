// Numbers written and read as text by the animation runtime, always in the C locale's form
// (a '.' decimal point), whatever locale the process or the realm thread runs in.
#pragma once

#include <cstddef>

namespace tarvo::render::anim {

// printf-style formatting of doubles ("%.4f", "%.16g", ...) under the C locale.
int formatNumber(char* out, std::size_t size, const char* format, double value);
// strtod under the C locale.
double parseNumber(const char* text, char** end);
// The value formatted with "%.4f" and read back.
double roundToFourDecimals(double value);

}  // namespace tarvo::render::anim
