// Function tables from scripts: tableLength, tableGet, tableSet, tableGrow.
#include <cmath>
#include <cstdint>

#include "aot/script/aot_functions.h"
#include "aot/script/aot_objects.h"

namespace tarvo_aot::aot_functions {
namespace {

// Takes the table from argument 0. On null the TypeError is already set, so callers only have to
// return undefined.
TableRecord* tableOrThrow(const ScriptCall& call) {
  TableRecord* record = tableOf(call.context, call.argument(0));
  if (record == nullptr) call.fail("TypeError", "expected a WebAssembly.Table");
  return record;
}

// The element an index names: accepted when 0 <= index < size, truncated toward zero.
bool elementIndex(const ScriptCall& call, const TableRecord& record, std::uint32_t& index) {
  // The conversion may run a script's valueOf, which could grow the table, so the size is read
  // only afterwards.
  const double value = JSValueToNumber(call.context, call.argument(1), call.exception);
  // Written as a negated range test so that NaN fails too. With size 10, 9.9 passes and becomes 9,
  // while 10 and -0.5 are refused.
  if (call.failed() || !(value >= 0 && value < record.table->size)) return false;
  index = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

JSValueRef tableLength(const ScriptCall& call) {
  TableRecord* record = tableOrThrow(call);
  if (record == nullptr) return call.undefined();
  return JSValueMakeNumber(call.context, record->table->size);
}

JSValueRef tableGet(const ScriptCall& call) {
  TableRecord* record = tableOrThrow(call);
  if (record == nullptr) return call.undefined();
  std::uint32_t index = 0;
  if (!elementIndex(call, *record, index)) {
    // A false result has two causes: a conversion that threw keeps its own exception, and only a
    // plain out-of-range index becomes a RangeError.
    if (call.failed()) return call.undefined();
    return call.fail("RangeError", "WebAssembly.Table.get: index out of bounds");
  }
  const FuncRef& element = record->table->data[index];
  if (element.func == nullptr) return JSValueMakeNull(call.context);
  // The table's realm state goes along because script objects that can reach module code share it,
  // which keeps the instances alive.
  JSObjectRef function = makeFunctionObject(call.context, element, record->state, call.exception);
  return function != nullptr ? function : call.undefined();
}

JSValueRef tableSet(const ScriptCall& call) {
  TableRecord* record = tableOrThrow(call);
  if (record == nullptr) return call.undefined();
  std::uint32_t index = 0;
  if (!elementIndex(call, *record, index)) {
    if (call.failed()) return call.undefined();
    return call.fail("RangeError", "WebAssembly.Table.set: index out of bounds");
  }
  const JSValueRef value = call.argument(2);
  // A missing third argument reads as undefined, so it clears the element just as null does.
  if (JSValueIsNull(call.context, value) || JSValueIsUndefined(call.context, value)) {
    record->table->data[index] = FuncRef{};
  } else if (const FunctionRecord* function = functionOf(call.context, value)) {
    record->table->data[index] = function->function;
  } else {
    return call.fail("TypeError", "this host's tables hold only wasm functions");
  }
  return call.undefined();
}

JSValueRef tableGrow(const ScriptCall& call) {
  TableRecord* record = tableOrThrow(call);
  if (record == nullptr) return call.undefined();
  FuncRef initial{};
  // Without argument 2 the initial reference stays empty, and tableGet then reads the new elements
  // as null.
  if (const FunctionRecord* function = functionOf(call.context, call.argument(2))) initial = function->function;
  const double delta = JSValueToNumber(call.context, call.argument(1), call.exception);
  if (call.failed()) return call.undefined();
  // Saturating conversion to an unsigned 32-bit count; negative and NaN are 0.
  const std::uint32_t count = delta > 0 ? (delta >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(delta)) : 0;
  // Returns the size before growing, or UINT32_MAX on failure. Growing a table of 10 by 2.9 adds 2
  // elements and gives 10.
  const std::uint32_t previous = wasm_rt_grow_funcref_table(record->table, count, initial);
  if (previous == UINT32_MAX) return call.fail("RangeError", "WebAssembly.Table.grow: failed to grow table");
  return JSValueMakeNumber(call.context, previous);
}

}  // namespace tarvo_aot::aot_functions
