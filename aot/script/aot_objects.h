#pragma once

#include <cstdint>

#include <JavaScriptCore/JavaScript.h>

#include "aot/host/descriptor.h"
#include "aot/script/realm_state.h"

namespace tarvo_aot {

// Private records of the script classes; each is owned by its object and freed
// by the class finalizer, which lets go of the object's share of the realm state.
struct FunctionRecord {
  RealmStateRef state;
  FuncRef function;
  const CallAdapterEntry* adapter;
  // What a call without result returns. Undefined is no heap value, so it stays
  // valid unprotected; having it at hand spares such a call every engine call.
  JSValueRef undefinedValue = nullptr;
};

struct MemoryRecord {
  RealmStateRef state;
  wasm_rt_memory_t* memory;
  // The last buffer handed out (protected) and the byte size it was made with.
  JSObjectRef cachedBuffer = nullptr;
  std::uint64_t cachedBytes = 0;
};

struct TableRecord {
  RealmStateRef state;
  wasm_rt_funcref_table_t* table;
};

struct GlobalRecord {
  RealmStateRef state;
  std::int32_t* cell;
};

// Once per process: installs the fault handler, then creates the five classes.
void createAotClasses();

JSClassRef moduleClass();
JSClassRef functionClass();
JSClassRef memoryClass();
JSClassRef tableClass();
JSClassRef globalClass();

// New objects of the classes, with the realm's stored prototype where one is set.
JSObjectRef makeModuleObject(JSContextRef context, const RealmState& state, const AotModuleDescriptor& module);
JSObjectRef makeMemoryObject(JSContextRef context, RealmStateRef state, wasm_rt_memory_t* memory);
JSObjectRef makeTableObject(JSContextRef context, RealmStateRef state, wasm_rt_funcref_table_t* table);
JSObjectRef makeGlobalObject(JSContextRef context, RealmStateRef state, std::int32_t* cell);

// A script-callable object over a module function; null (with *exception set to
// a TypeError) when no call adapter exists for its type.
JSObjectRef makeFunctionObject(JSContextRef context, const FuncRef& function, RealmStateRef state,
                               JSValueRef* exception);

// The record behind an object of the class, or null for any other value.
const AotModuleDescriptor* moduleOf(JSContextRef context, JSValueRef value);
FunctionRecord* functionOf(JSContextRef context, JSValueRef value);
MemoryRecord* memoryOf(JSContextRef context, JSValueRef value);
TableRecord* tableOf(JSContextRef context, JSValueRef value);
GlobalRecord* globalOf(JSContextRef context, JSValueRef value);

}  // namespace tarvo_aot
