/*
 * Builds a JavaScript context with the `aot` functions installed and runs test scripts in it,
 * turning each outcome into text that can be compared. The constructor installs the native
 * functions first, then copies the installed modules into script arrays and publishes both as
 * globals. Scripts run by one object share those globals. The drop step closes the module host but
 * leaves the context usable, so scripts can still run afterwards.
 */
#include "script_realm.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "aot/script/install_aot.h"
#include "js/TypedArray.h"
#include "js/Value.h"

namespace tarvo_aot::testing {
namespace {

constexpr const char* kModules[] = {"aot_test_plain", "aot_test_memory", "aot_test_linked", "aot_test_colliding"};

// Conversion may run the value's own toString and can fail, as it does for a Symbol; the
// placeholder then stands in, so a test gets a mismatch to report.
std::string textOf(JSContextRef context, JSValueRef value) {
  JSStringRef string = JSValueToStringCopy(context, value, nullptr);
  if (string == nullptr) return "<unconvertible>";
  // The maximum size includes the terminating zero, so even an empty string gets a buffer that can
  // be returned as a C string.
  std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(string));
  JSStringGetUTF8CString(string, buffer.data(), buffer.size());
  JSStringRelease(string);
  return buffer.data();
}

}  // namespace

std::vector<unsigned char> moduleBytes(const std::string& name) {
  std::ifstream file(std::string(TARVO_AOT_MODULE_DIR) + "/" + name + ".wasm", std::ios::binary);
  if (!file) throw std::runtime_error("no installed module " + name);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

ScriptRealm::ScriptRealm() {
  const JSGlobalContextRef context = js_.get();
  JSObjectRef native = JSObjectMake(context, nullptr, nullptr);
  tarvo::js::setProperty(context, js_.globalObject(), "__native", native);
  installAotWebAssembly(context, native);
  JSObjectRef wasm = JSObjectMake(context, nullptr, nullptr);
  for (const char* name : kModules) {
    const std::vector<unsigned char> bytes = moduleBytes(name);
    JSObjectRef array = JSObjectMakeTypedArray(context, kJSTypedArrayTypeUint8Array, bytes.size(), nullptr);
    std::memcpy(tarvo::js::bytesOf(context, array).data(), bytes.data(), bytes.size());
    tarvo::js::setProperty(context, wasm, name, array);
  }
  tarvo::js::setProperty(context, js_.globalObject(), "wasm", wasm);
  js_.evaluate("var aot = __native.aot;");
}

// The body runs before js_ is destroyed, so the context is still valid for the drop.
ScriptRealm::~ScriptRealm() { drop(); }

// The flag makes a second call harmless, which the destructor needs after a test has dropped the
// realm itself.
void ScriptRealm::drop() {
  if (dropped_) return;
  dropped_ = true;
  dropAotRealm(js_.get());
}

JSValueRef ScriptRealm::value(const std::string& script) const {
  JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
  JSValueRef exception = nullptr;
  const JSValueRef result = JSEvaluateScript(js_.get(), source, nullptr, nullptr, 1, &exception);
  JSStringRelease(source);
  return exception != nullptr ? exception : result;
}

std::string ScriptRealm::run(const std::string& script) const {
  JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
  JSValueRef exception = nullptr;
  const JSValueRef result = JSEvaluateScript(js_.get(), source, nullptr, nullptr, 1, &exception);
  JSStringRelease(source);
  if (exception != nullptr) return "threw " + textOf(js_.get(), exception);
  return textOf(js_.get(), result);
}

}  // namespace tarvo_aot::testing
