// Renders a whole decoded module, one model element per line, for comparison with the
// expected decoding of a fixture.
#pragma once

#include <string>

#include "air_model.h"
#include "debug_form.h"

namespace metalair::testing {

// Types, values and instructions are printed with their index, because other elements refer to
// them by that number, so a mismatch can be followed by hand. Arguments, outputs and functions
// rely on line order alone. The visible_output line appears only when the module has one. Since
// the result is compared as text, changing a prefix or the order changes the expected dumps too.
inline std::string dump(const AirModule& m) {
  std::string out = "name " + debug_text(m.name) + "\n";
  for (std::size_t i = 0; i < m.types.size(); ++i)
    out += "type " + std::to_string(i) + " " + debug_form(m.types[i]) + "\n";
  out += "params [";
  for (std::size_t i = 0; i < m.params.size(); ++i) out += (i ? ", " : "") + std::to_string(m.params[i]);
  out += "] ret " + std::to_string(m.ret) + "\n";
  for (const auto& a : m.args) out += "arg " + debug_form(a) + "\n";
  for (const auto& o : m.outputs) out += "output " + debug_form(o) + "\n";
  if (m.visible_output) out += "visible_output " + debug_text(*m.visible_output) + "\n";
  for (std::size_t i = 0; i < m.values.size(); ++i)
    out += "value " + std::to_string(i) + " " + debug_form(m.values[i]) + "\n";
  for (std::size_t i = 0; i < m.insts.size(); ++i)
    out += "inst " + std::to_string(i) + " " + debug_form(m.insts[i]) + "\n";
  for (const auto& f : m.functions) out += "function " + debug_form(f) + "\n";
  return out;
}

}  // namespace metalair::testing
