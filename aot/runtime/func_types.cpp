/*
 * Gives equal function signatures the same number throughout the process.
 * wasm_rt_register_func_type unpacks its variadic arguments into two lists and hands them to
 * funcTypeFor, which looks the pair up in a single map under a mutex.
 */
#include "aot/runtime/func_types.h"

#include <cstdarg>
#include <map>
#include <mutex>
#include <utility>

namespace tarvo_aot {
namespace {

using Signature = std::pair<std::vector<wasm_rt_type_t>, std::vector<wasm_rt_type_t>>;

struct FuncTypeTable {
  std::mutex mutex;
  std::map<Signature, FuncTypeId> ids;
};

FuncTypeTable& funcTypeTable() {
  static FuncTypeTable table;
  return table;
}

}  // namespace

FuncTypeId funcTypeFor(const std::vector<wasm_rt_type_t>& params, const std::vector<wasm_rt_type_t>& results) {
  FuncTypeTable& table = funcTypeTable();
  std::lock_guard lock(table.mutex);
  auto [entry, added] = table.ids.try_emplace(Signature{params, results}, 0);
  // The size already counts the new entry, so the first signature gets 1, the second 2, and 0
  // stays free for kNoFuncType. Entries are not erased, so no number is given out twice.
  if (added) entry->second = static_cast<FuncTypeId>(table.ids.size());
  return entry->second;
}

}  // namespace tarvo_aot

extern "C" uint32_t wasm_rt_register_func_type(uint32_t params, uint32_t results, ...) {
  std::vector<wasm_rt_type_t> paramTypes;
  std::vector<wasm_rt_type_t> resultTypes;
  std::va_list arguments;
  va_start(arguments, results);
  for (uint32_t i = 0; i < params; ++i) paramTypes.push_back(static_cast<wasm_rt_type_t>(va_arg(arguments, int)));
  for (uint32_t i = 0; i < results; ++i) resultTypes.push_back(static_cast<wasm_rt_type_t>(va_arg(arguments, int)));
  va_end(arguments);
  return tarvo_aot::funcTypeFor(paramTypes, resultTypes);
}
