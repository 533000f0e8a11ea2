// 32-bit integer globals from scripts: globalNew, globalGet, globalSet.
#include "aot/script/aot_functions.h"
#include "aot/script/aot_objects.h"

namespace tarvo_aot::aot_functions {
namespace {

// A null result means the TypeError is already set on the call, so callers just return undefined.
GlobalRecord* globalOrThrow(const ScriptCall& call) {
  GlobalRecord* record = globalOf(call.context, call.argument(0));
  if (record == nullptr) call.fail("TypeError", "expected a WebAssembly.Global");
  return record;
}

}  // namespace

JSValueRef globalNew(const ScriptCall& call) {
  RealmStateRef state = realmStateOrThrow(call.context, call.exception);
  if (state == nullptr) return call.undefined();
  // The conversion can run script code and throw, so it comes before anything is stored. It wraps
  // to 32 bits: 4294967295 becomes -1.
  const std::int32_t value = JSValueToInt32(call.context, call.argument(0), call.exception);
  if (call.failed()) return call.undefined();
  auto cell = std::make_unique<std::int32_t>(value);
  // The raw pointer stays good after the move below: when ownedGlobals grows it moves the
  // unique_ptr, not the integer behind it.
  std::int32_t* created = cell.get();
  state->ownedGlobals.push_back(std::move(cell));
  return makeGlobalObject(call.context, std::move(state), created);
}

JSValueRef globalGet(const ScriptCall& call) {
  GlobalRecord* record = globalOrThrow(call);
  if (record == nullptr) return call.undefined();
  return JSValueMakeNumber(call.context, *record->cell);
}

JSValueRef globalSet(const ScriptCall& call) {
  GlobalRecord* record = globalOrThrow(call);
  if (record == nullptr) return call.undefined();
  // Converted before the write, so a value that throws leaves the cell as it was.
  const std::int32_t value = JSValueToInt32(call.context, call.argument(1), call.exception);
  if (call.failed()) return call.undefined();
  *record->cell = value;
  return call.undefined();
}

}  // namespace tarvo_aot::aot_functions
