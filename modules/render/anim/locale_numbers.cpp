#include "anim/locale_numbers.h"

#include <locale.h>

#include <cstdio>
#include <cstdlib>

#include "anim/anim_failure.h"

namespace tarvo::render::anim {
namespace {

locale_t cLocale() {
  // Made once and never changed: the C locale object itself.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) animFail("the C locale could not be made");
  return locale;
}

// Switches this thread to the C locale for the scope.
class CLocaleScope {
 public:
  CLocaleScope() : previous_(uselocale(cLocale())) {}
  ~CLocaleScope() { uselocale(previous_); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

}  // namespace

int formatNumber(char* out, std::size_t size, const char* format, double value) {
  CLocaleScope scope;
  return std::snprintf(out, size, format, value);
}

double parseNumber(const char* text, char** end) {
  CLocaleScope scope;
  return std::strtod(text, end);
}

double roundToFourDecimals(double value) {
  char text[400];  // "%.4f" of the largest double: 309 digits, a point and four more
  formatNumber(text, sizeof text, "%.4f", value);
  return parseNumber(text, nullptr);
}

}  // namespace tarvo::render::anim
