// Test-case names for parameterised tables: the case label with every other character an underscore.
#pragma once

#include <cctype>
#include <string>

namespace metalair::testing {

struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param.label;
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
  }
};

}  // namespace metalair::testing
