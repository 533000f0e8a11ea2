/*
 * Classifies decoded instructions by their variant alternative alone, except for calls, whose
 * answer also depends on the type table.
 */
#include "air_model.h"

namespace metalair {

bool yields_value(const AirInst& inst, const std::vector<AirType>& types) {
  using namespace air_inst;
  if (std::holds_alternative<Store>(inst) || std::holds_alternative<Return>(inst) ||
      std::holds_alternative<Ret>(inst) || std::holds_alternative<Branch>(inst) ||
      std::holds_alternative<Switch>(inst) || std::holds_alternative<Label>(inst)) {
    return false;
  }
  if (const auto* call = std::get_if<Call>(&inst)) {
    // A call yields nothing only when its type resolves to a Func returning Void.
    if (call->ty >= types.size()) return true;
    const auto* func = std::get_if<air_type::Func>(&types[call->ty]);
    // An index past the table, or a type that is no Func, counts as yielding a value instead of
    // being read.
    if (!func || func->ret >= types.size()) return true;
    return !std::holds_alternative<air_type::Void>(types[func->ret]);
  }
  return true;
}

// Both forms of return count, with a value and without; a Label opens a block and does not end
// one.
bool is_terminator(const AirInst& inst) {
  using namespace air_inst;
  return std::holds_alternative<Return>(inst) || std::holds_alternative<Ret>(inst) ||
         std::holds_alternative<Branch>(inst) || std::holds_alternative<Switch>(inst);
}

}  // namespace metalair
