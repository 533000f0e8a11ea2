/*
 * Wraps modules, functions, memories, tables and globals as JavaScriptCore objects and finds the
 * native record again from a script value. createAotClasses has to run first, because the make
 * functions and the lookups use the classes it stores in gClasses. An object's private data is its
 * heap-allocated record, or for a module the static descriptor itself, and the lookups test the
 * object's class before they hand that pointer back. Functions take one of two forms, engine
 * functions or instances of the Function class, and engineFunctionsAvailable picks the form both
 * for making and for looking up.
 */
#include "aot/script/aot_objects.h"

#include <memory>
#include <mutex>
#include <utility>

#include "aot/host/engine_functions.h"
#include "aot/host/engine_values.h"
#include "aot/host/js_error.h"
#include "aot/host/module_registry.h"
#include "aot/host/trap_guard.h"
#include "aot/runtime/fault_handler.h"
#include "aot/script/engine_function_records.h"

namespace tarvo_aot {
namespace {

struct AotClasses {
  JSClassRef module = nullptr;
  JSClassRef function = nullptr;
  JSClassRef memory = nullptr;
  JSClassRef table = nullptr;
  JSClassRef global = nullptr;
};

// Written once under std::call_once, read-only afterwards.
AotClasses gClasses;

// Record must be the type the object was made with, since private data is an untyped pointer and
// the wrong type would run the wrong destructor. Null private data is ignored by the unique_ptr.
template <class Record>
void finalizeRecord(JSObjectRef object) {
  std::unique_ptr<Record> owned(static_cast<Record*>(JSObjectGetPrivate(object)));
}

// The object takes ownership of the record; its finalizer frees it.
template <class Record>
Record* privateRecord(Record record) {
  return std::make_unique<Record>(std::move(record)).release();
}

// Runs when a script calls an instance of the Function class. The record already holds the
// adapter, the function and the undefined value, so nothing is looked up per call.
JSValueRef callFunctionObject(JSContextRef context, JSObjectRef function, JSObjectRef, std::size_t count,
                              const JSValueRef arguments[], JSValueRef* exception) {
  const auto* record = static_cast<const FunctionRecord*>(JSObjectGetPrivate(function));
  if (record == nullptr) return JSValueMakeUndefined(context);
  return callExportGuarded(context, *record->adapter, record->function, count, arguments, exception,
                           record->undefinedValue);
}

JSClassRef makeClass(const char* name, JSObjectFinalizeCallback finalize,
                     JSObjectCallAsFunctionCallback call = nullptr) {
  JSClassDefinition definition = kJSClassDefinitionEmpty;
  definition.className = name;
  definition.finalize = finalize;
  definition.callAsFunction = call;
  return JSClassCreate(&definition);
}

// A null prototype means the realm has none stored; the object then keeps the one its class gave
// it.
void applyPrototype(JSContextRef context, JSObjectRef object, JSValueRef prototype) {
  if (prototype != nullptr) JSObjectSetPrototype(context, object, prototype);
}

template <class Record>
Record* recordOf(JSContextRef context, JSValueRef value, JSClassRef type) {
  // This test must come before the cast: the class is what tells that the private data is a
  // Record. Callers therefore have to pass the class that belongs to Record.
  if (value == nullptr || !JSValueIsObjectOfClass(context, value, type)) return nullptr;
  return static_cast<Record*>(JSObjectGetPrivate(const_cast<JSObjectRef>(value)));
}

}  // namespace

void createAotClasses() {
  static std::once_flag once;
  // Callers that arrive during the first run wait until it has finished, so the plain pointers in
  // gClasses can be read without a lock afterwards.
  std::call_once(once, [] {
    installFaultHandler();
    // Learned here, before any script can call into a module.
    engineValueLayout();
    // makeEngineFunctionObject attaches its record through the class created here, so this must
    // precede the first function object.
    if (engineFunctionsAvailable()) createEngineFunctionClass();
    gClasses.module = makeClass("Module", nullptr);
    gClasses.function = makeClass("Function", &finalizeRecord<FunctionRecord>, &callFunctionObject);
    gClasses.memory = makeClass("Memory", &finalizeRecord<MemoryRecord>);
    gClasses.table = makeClass("Table", &finalizeRecord<TableRecord>);
    gClasses.global = makeClass("Global", &finalizeRecord<GlobalRecord>);
  });
}

JSClassRef moduleClass() { return gClasses.module; }
JSClassRef functionClass() { return gClasses.function; }
JSClassRef memoryClass() { return gClasses.memory; }
JSClassRef tableClass() { return gClasses.table; }
JSClassRef globalClass() { return gClasses.global; }

JSObjectRef makeModuleObject(JSContextRef context, const RealmState& state, const AotModuleDescriptor& module) {
  // The descriptor is static: the object owns nothing.
  JSObjectRef object = JSObjectMake(context, gClasses.module, const_cast<AotModuleDescriptor*>(&module));
  applyPrototype(context, object, state.modulePrototype);
  return object;
}

JSObjectRef makeMemoryObject(JSContextRef context, RealmStateRef state, wasm_rt_memory_t* memory) {
  // Read before std::move(state) below gives the reference away to the record; afterwards state
  // can no longer be relied on to reach the realm.
  const JSValueRef prototype = state->memoryPrototype;
  JSObjectRef object = JSObjectMake(context, gClasses.memory, privateRecord(MemoryRecord{std::move(state), memory}));
  applyPrototype(context, object, prototype);
  return object;
}

// The record holds a bare pointer to the table, so finalizing the object frees the record and
// leaves the table itself alone.
JSObjectRef makeTableObject(JSContextRef context, RealmStateRef state, wasm_rt_funcref_table_t* table) {
  const JSValueRef prototype = state->tablePrototype;
  JSObjectRef object = JSObjectMake(context, gClasses.table, privateRecord(TableRecord{std::move(state), table}));
  applyPrototype(context, object, prototype);
  return object;
}

// The object refers to the cell itself, not to a copy of its value, so the cell has to stay valid
// while the object is in use.
JSObjectRef makeGlobalObject(JSContextRef context, RealmStateRef state, std::int32_t* cell) {
  const JSValueRef prototype = state->globalPrototype;
  JSObjectRef object = JSObjectMake(context, gClasses.global, privateRecord(GlobalRecord{std::move(state), cell}));
  applyPrototype(context, object, prototype);
  return object;
}

JSObjectRef makeFunctionObject(JSContextRef context, const FuncRef& function, RealmStateRef state,
                               JSValueRef* exception) {
  // Looked up once and kept in the record; refusing null here is what lets callFunctionObject
  // dereference the adapter unchecked.
  const CallAdapterEntry* adapter = findCallAdapter(function.func_type);
  if (adapter == nullptr) {
    // Every linked module registers an adapter for each of its types; a function
    // without one cannot be called from scripts.
    if (exception != nullptr)
      *exception = makeJsError(context, "TypeError", "this host cannot call a wasm function of that type");
    return nullptr;
  }
  FunctionRecord record{std::move(state), function, adapter, JSValueMakeUndefined(context)};
  // functionOf branches on the same condition. If the two disagreed, it would not recognise the
  // functions made here.
  if (engineFunctionsAvailable()) return makeEngineFunctionObject(context, std::move(record));
  return JSObjectMake(context, gClasses.function, privateRecord(std::move(record)));
}

// The descriptor returned is static and outlives the object. The records returned by the lookups
// below are freed by a finalizer, so their pointers must not be kept once the object may be
// collected.
const AotModuleDescriptor* moduleOf(JSContextRef context, JSValueRef value) {
  return recordOf<const AotModuleDescriptor>(context, value, gClasses.module);
}
FunctionRecord* functionOf(JSContextRef context, JSValueRef value) {
  if (engineFunctionsAvailable()) return engineFunctionRecord(context, value);
  return recordOf<FunctionRecord>(context, value, gClasses.function);
}
MemoryRecord* memoryOf(JSContextRef context, JSValueRef value) {
  return recordOf<MemoryRecord>(context, value, gClasses.memory);
}
TableRecord* tableOf(JSContextRef context, JSValueRef value) {
  return recordOf<TableRecord>(context, value, gClasses.table);
}
GlobalRecord* globalOf(JSContextRef context, JSValueRef value) {
  return recordOf<GlobalRecord>(context, value, gClasses.global);
}

}  // namespace tarvo_aot
