// A text as the value of a URL's query item, for tarvo:// links the tests hand the program.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>

namespace tarvo::test {

// Every byte but the unreserved ones percent-encoded.
inline std::string escapedQueryValue(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace tarvo::test
