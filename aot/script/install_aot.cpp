/*
 * Builds the `aot` object that scripts call into and ties its functions to a state kept per global
 * context. Installing readies the classes, records a fresh state for the context, then turns the
 * rows of a fixed table into function objects. Each callback there is a template instance that
 * packs the engine's raw arguments into a ScriptCall for one handler. No state is passed along:
 * handlers that need it look it up by context, so it has to be recorded before scripts can call
 * them.
 */
#include "aot/script/install_aot.h"

#include <array>
#include <utility>

#include "aot/script/aot_functions.h"
#include "aot/script/aot_objects.h"
#include "aot/script/realm_state.h"

namespace tarvo_aot {
namespace {

// The handler is a template argument because the engine's callback type is a plain function
// pointer and carries no data.
template <AotFunction Function>
JSValueRef callAot(JSContextRef context, JSObjectRef, JSObjectRef, std::size_t count, const JSValueRef arguments[],
                   JSValueRef* exception) {
  return Function(ScriptCall{context, count, arguments, exception});
}

using Entry = std::pair<const char*, JSObjectCallAsFunctionCallback>;

// In the order scripts see them.
constexpr std::array<Entry, 17> kAotFunctions = {{
    {"prototypes", &callAot<&aot_functions::prototypes>},
    {"compile", &callAot<&aot_functions::compile>},
    {"module", &callAot<&aot_functions::module>},
    {"imports", &callAot<&aot_functions::imports>},
    {"exports", &callAot<&aot_functions::exports>},
    {"customSections", &callAot<&aot_functions::customSections>},
    {"instantiate", &callAot<&aot_functions::instantiate>},
    {"memoryNew", &callAot<&aot_functions::memoryNew>},
    {"memoryBuffer", &callAot<&aot_functions::memoryBuffer>},
    {"memoryGrow", &callAot<&aot_functions::memoryGrow>},
    {"tableLength", &callAot<&aot_functions::tableLength>},
    {"tableGet", &callAot<&aot_functions::tableGet>},
    {"tableSet", &callAot<&aot_functions::tableSet>},
    {"tableGrow", &callAot<&aot_functions::tableGrow>},
    {"globalNew", &callAot<&aot_functions::globalNew>},
    {"globalGet", &callAot<&aot_functions::globalGet>},
    {"globalSet", &callAot<&aot_functions::globalSet>},
}};

void setProperty(JSContextRef context, JSObjectRef object, const char* name, JSValueRef value) {
  JSStringRef property = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(context, object, property, value, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(property);
}

}  // namespace

void installAotWebAssembly(JSGlobalContextRef context, JSObjectRef target) {
  createAotClasses();
  // Installing again on the same context replaces the recorded state; holders of the old one keep
  // it alive.
  createRealmState(context);
  JSObjectRef aot = JSObjectMake(context, nullptr, nullptr);
  for (const auto& [name, callback] : kAotFunctions) {
    JSStringRef functionName = JSStringCreateWithUTF8CString(name);
    JSObjectRef function = JSObjectMakeFunctionWithCallback(context, functionName, callback);
    JSStringRelease(functionName);
    setProperty(context, aot, name, function);
  }
  setProperty(context, target, "aot", aot);
}

}  // namespace tarvo_aot
