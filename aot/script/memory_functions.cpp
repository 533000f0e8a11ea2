// Linear memories from scripts: memoryNew, memoryBuffer, memoryGrow.
#include <cmath>
#include <cstdint>
#include <memory>

#include "aot/runtime/linear_memory.h"
#include "aot/runtime/memory_base_table.h"
#include "aot/script/aot_functions.h"
#include "aot/script/aot_objects.h"

namespace tarvo_aot::aot_functions {
namespace {

// A page is 64 KiB, so this many pages make up the 4 GiB that a 32-bit address can reach.
constexpr double kPageLimit = 65536;

// Accepts 3 and refuses 2.5, -1, 4294967296 and NaN, which makes the later casts to uint32_t
// exact.
bool wholeUint32(double value) { return value >= 0 && value <= 4294967295.0 && std::trunc(value) == value; }

MemoryRecord* memoryOrThrow(const ScriptCall& call) {
  MemoryRecord* record = memoryOf(call.context, call.argument(0));
  if (record == nullptr) call.fail("TypeError", "expected a WebAssembly.Memory");
  return record;
}

// The buffer's deallocator holds its own share of the realm state: the memory
// stays mapped while the engine can still reach the buffer.
void releaseBufferShare(void*, void* share) {
  // Destroys the share on return. If it was the last one, the whole realm state goes with it.
  std::unique_ptr<RealmStateRef> owned(static_cast<RealmStateRef*>(share));
}

}  // namespace

JSValueRef memoryNew(const ScriptCall& call) {
  RealmStateRef state = realmStateOrThrow(call.context, call.exception);
  if (state == nullptr) return call.undefined();
  const double initial = JSValueToNumber(call.context, call.argument(0), call.exception);
  if (call.failed()) return call.undefined();
  double maximum = kPageLimit;
  // An absent maximum and an explicit undefined both leave the page limit in place. null does not:
  // it converts to 0, so any initial size above 0 is then refused.
  if (call.count > 1 && !JSValueIsUndefined(call.context, call.arguments[1])) {
    maximum = JSValueToNumber(call.context, call.arguments[1], call.exception);
    if (call.failed()) return call.undefined();
  }
  // NaN fails every comparison.
  if (!(wholeUint32(initial) && wholeUint32(maximum) && initial <= maximum && maximum <= kPageLimit))
    return call.fail("RangeError", "WebAssembly.Memory: invalid initial or maximum pages");
  auto memory = std::make_unique<wasm_rt_memory_t>();
  if (!allocateMemory(*memory, static_cast<std::uint32_t>(initial), static_cast<std::uint32_t>(maximum)))
    return call.fail("RangeError", "WebAssembly.Memory: invalid initial or maximum pages");
  if (!registerMemoryBase(reinterpret_cast<std::uintptr_t>(memory->data))) {
    // A memory whose faults would not become traps is never handed out.
    freeMemory(*memory);
    return call.fail("RangeError", "WebAssembly.Memory: too many memories");
  }
  wasm_rt_memory_t* created = memory.get();
  // Both lists are needed: the realm state's destructor unregisters the bases found here first,
  // and frees the memories through ownedMemories last.
  state->registeredMemories.push_back(created);
  state->ownedMemories.push_back(std::move(memory));
  return makeMemoryObject(call.context, std::move(state), created);
}

JSValueRef memoryBuffer(const ScriptCall& call) {
  MemoryRecord* record = memoryOrThrow(call);
  if (record == nullptr) return call.undefined();
  const std::uint64_t bytes = record->memory->size;
  // While the size is unchanged scripts get the same object back, so two reads compare equal. A
  // grow changes the size, and the next read then makes a new buffer.
  if (record->cachedBuffer != nullptr && record->cachedBytes == bytes) return record->cachedBuffer;
  // Wraps the memory in place without copying, so scripts and module code see each other's writes.
  JSObjectRef buffer =
      JSObjectMakeArrayBufferWithBytesNoCopy(call.context, record->memory->data, bytes, &releaseBufferShare,
                                             std::make_unique<RealmStateRef>(record->state).release(), call.exception);
  if (buffer == nullptr) return call.undefined();
  // The old buffer is let go only once the new one exists, so a failure above leaves the cache as
  // it was.
  if (record->cachedBuffer != nullptr) JSValueUnprotect(call.context, record->cachedBuffer);
  JSValueProtect(call.context, buffer);
  record->cachedBuffer = buffer;
  record->cachedBytes = bytes;
  return buffer;
}

JSValueRef memoryGrow(const ScriptCall& call) {
  MemoryRecord* record = memoryOrThrow(call);
  if (record == nullptr) return call.undefined();
  const double delta = JSValueToNumber(call.context, call.argument(1), call.exception);
  if (call.failed()) return call.undefined();
  // Negative and NaN deltas count as 0; anything past 32 bits cannot fit.
  const double pages = delta > 0 ? std::trunc(delta) : 0;
  // A delta of 1.9 asks for one page, and 0.5 asks for none and returns the current page count.
  // UINT32_MAX marks failure, so an oversized delta, infinity included, ends in the same
  // RangeError as a refused grow.
  const std::uint32_t previous =
      pages > 4294967295.0 ? UINT32_MAX : growMemory(*record->memory, static_cast<std::uint32_t>(pages));
  if (previous == UINT32_MAX) return call.fail("RangeError", "WebAssembly.Memory.grow: failed to grow memory");
  return JSValueMakeNumber(call.context, previous);
}

}  // namespace tarvo_aot::aot_functions
