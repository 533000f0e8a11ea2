// The text a page posts to "tarvoCompositor": kind|ident|session|json, where the json
// part keeps any further "|".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::realm {

struct CompositorPageMessage {
  std::string kind;
  double ident = 0;
  std::string session;
  std::string json;
};

// Nothing when the text has fewer than three "|".
std::optional<CompositorPageMessage> parseCompositorPageMessage(std::string_view text);

// A script id as the page writes it: integral values without a fraction.
std::string formatScriptNumber(double value);

}  // namespace tarvo::realm
