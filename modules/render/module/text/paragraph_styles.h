// The script style records of the paragraph list as the paragraph engine's styles; unknown
// enumeration values throw to the script.
#pragma once

#include <string>

#include "module/text/paragraph_bindings.h"
#include "bind/bind.h"
#include "raster/text/text_style.h"

namespace tarvo::render::paragraphs {

text::TextStyle textStyleFrom(const ScriptTextStyle& s);
text::ParagraphStyle paragraphStyleFrom(const ScriptParagraphStyle& s);

// A script enumeration value checked against its last member; others throw to the script.
template <typename E>
E checkedEnum(E value, int last, const char* what) {
  const int v = static_cast<int>(value);
  if (v < 0 || v > last) {
    const std::string message = std::string("unknown ") + what + " " + std::to_string(v);
    tarvo_bind_throw_error(1, message.c_str());
  }
  return value;
}

}  // namespace tarvo::render::paragraphs
