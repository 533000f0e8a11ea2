// Finding linked modules and describing them: prototypes, compile, module,
// imports, exports, customSections.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aot/host/module_hash.h"
#include "aot/host/module_registry.h"
#include "aot/script/aot_functions.h"
#include "aot/script/aot_objects.h"

namespace tarvo_aot {
namespace {

// The slot is in C++ memory, unseen by the collector, so its value must stay protected. Storing
// the same value again keeps the count even: one protection is dropped and one added.
void storePrototype(JSContextRef context, JSValueRef& slot, JSValueRef value) {
  if (slot != nullptr) JSValueUnprotect(context, slot);
  slot = value;
  JSValueProtect(context, slot);
}

// The result is reversed from what one might expect: null means success with module set, and
// anything else is what the caller must return. This relies on fail returning a value that is not
// null.
JSValueRef moduleOrThrow(const ScriptCall& call, const AotModuleDescriptor*& module) {
  module = moduleOf(call.context, call.argument(0));
  if (module == nullptr) return call.fail("TypeError", "expected a WebAssembly.Module");
  return nullptr;
}

// Ends the JSON object the caller opened, so it has to come after all other members. The kind's
// name goes in unescaped and must not need escaping.
void appendKind(std::string& json, std::uint32_t kind) {
  json += ",\"kind\":\"";
  json += importKindName(kind);
  json += "\"}";
}

}  // namespace

// Bytes 0 to 31 as \u00XX, quote and backslash escaped, every other byte as is.
std::string escapeJsonString(const char* text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // A null text gives the same result as an empty one, a pair of quotes.
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the test below 0x20
    // and index kHex out of range.
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

namespace aot_functions {

JSValueRef prototypes(const ScriptCall& call) {
  RealmStateRef state = realmStateOrThrow(call.context, call.exception);
  if (state == nullptr) return call.undefined();
  // The order here is the order of the script's arguments: module, memory, table, global.
  JSValueRef* slots[] = {&state->modulePrototype, &state->memoryPrototype, &state->tablePrototype,
                         &state->globalPrototype};
  for (std::size_t i = 0; i < std::size(slots); ++i) storePrototype(call.context, *slots[i], call.argument(i));
  return call.undefined();
}

// Compiles nothing: the bytes are hashed and the hash is looked up among the linked modules.
// Unknown bytes give null, so a script can tell them from an argument of the wrong type, which
// throws.
JSValueRef compile(const ScriptCall& call) {
  RealmStateRef state = realmStateOrThrow(call.context, call.exception);
  if (state == nullptr) return call.undefined();
  const JSValueRef value = call.argument(0);
  const char* bytes = nullptr;
  std::size_t length = 0;
  if (JSValueIsObject(call.context, value)) {
    auto* object = const_cast<JSObjectRef>(value);
    const JSTypedArrayType type = JSValueGetTypedArrayType(call.context, value, nullptr);
    if (type == kJSTypedArrayTypeArrayBuffer) {
      bytes = static_cast<const char*>(JSObjectGetArrayBufferBytesPtr(call.context, object, nullptr));
      length = JSObjectGetArrayBufferByteLength(call.context, object, nullptr);
    } else if (type != kJSTypedArrayTypeNone) {
      // The pointer is the start of the underlying buffer, not of the view.
      const auto* base = static_cast<const char*>(JSObjectGetTypedArrayBytesPtr(call.context, object, nullptr));
      // For a view that starts 16 bytes into its buffer, hashing starts at base + 16 and covers
      // only the view's own length.
      if (base != nullptr) bytes = base + JSObjectGetTypedArrayByteOffset(call.context, object, nullptr);
      length = JSObjectGetTypedArrayByteLength(call.context, object, nullptr);
    }
  }
  // Catches values that are no buffer at all as well as buffers for which the engine gives no
  // pointer.
  if (bytes == nullptr) return call.fail("TypeError", "WebAssembly.Module takes an ArrayBuffer or a view");
  const AotModuleDescriptor* module = findModuleByHash(sha256ModuleHash(bytes, length));
  if (module == nullptr) return JSValueMakeNull(call.context);
  return makeModuleObject(call.context, *state, *module);
}

JSValueRef module(const ScriptCall& call) {
  RealmStateRef state = realmStateOrThrow(call.context, call.exception);
  if (state == nullptr) return call.undefined();
  std::string name;
  if (!scriptString(call, call.argument(0), name)) return call.undefined();
  const AotModuleDescriptor* module = findModuleByName(name);
  // Unlike compile, which answers null for unknown bytes, a name that is not linked throws.
  if (module == nullptr) return call.fail("Error", "the requested ahead-of-time module is not linked into this host");
  return makeModuleObject(call.context, *state, *module);
}

// The result is JSON text, not an array. A single import f from env gives
// [{"module":"env","name":"f","kind":...}], and a module without imports gives [].
JSValueRef imports(const ScriptCall& call) {
  const AotModuleDescriptor* module = nullptr;
  if (JSValueRef failed = moduleOrThrow(call, module)) return failed;
  std::string json = "[";
  for (std::uint64_t i = 0; i < module->importCount; ++i) {
    const AotImportEntry& entry = module->imports[i];
    if (i != 0) json += ',';
    json += "{\"module\":" + escapeJsonString(entry.module) + ",\"name\":" + escapeJsonString(entry.field);
    appendKind(json, entry.kind);
  }
  json += ']';
  return makeScriptString(call.context, json);
}

// Entries keep the order of the module's export list, the same list that Sink indexes when it
// publishes an instance.
JSValueRef exports(const ScriptCall& call) {
  const AotModuleDescriptor* module = nullptr;
  if (JSValueRef failed = moduleOrThrow(call, module)) return failed;
  std::string json = "[";
  for (std::uint64_t i = 0; i < module->exportCount; ++i) {
    const AotExportEntry& entry = module->exports[i];
    if (i != 0) json += ',';
    json += "{\"name\":" + escapeJsonString(entry.name);
    appendKind(json, entry.kind);
  }
  json += ']';
  return makeScriptString(call.context, json);
}

JSValueRef customSections(const ScriptCall& call) {
  const AotModuleDescriptor* module = nullptr;
  if (JSValueRef failed = moduleOrThrow(call, module)) return failed;
  std::string name;
  // A name that cannot be converted to a string matches no section.
  JSValueRef ignored = nullptr;
  // The temporary ScriptCall has its own exception slot, so a failed conversion does not make this
  // call throw. named is then false, the loop is skipped and the script gets an empty array.
  const bool named = scriptString(ScriptCall{call.context, 0, nullptr, &ignored}, call.argument(1), name);
  std::vector<JSValueRef> buffers;
  for (std::uint64_t i = 0; named && i < module->customSectionCount; ++i) {
    const AotCustomSection& section = module->customSections[i];
    // Section names can repeat, so the loop does not stop at a match: each one adds its own
    // buffer, in module order.
    if (section.name == nullptr || name != section.name) continue;
    // Scripts can write to the buffer, so it gets a copy and the linked module's data stays
    // unchanged. An empty section still takes one byte, because malloc may return null for 0 and
    // that would be reported as out of memory.
    void* copy = std::malloc(section.size == 0 ? 1 : section.size);
    if (copy == nullptr) return call.fail("RangeError", "out of memory");
    // An empty section may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (section.size != 0) std::memcpy(copy, section.data, section.size);
    buffers.push_back(JSObjectMakeArrayBufferWithBytesNoCopy(
        call.context, copy, section.size, [](void* bytes, void*) { std::free(bytes); }, nullptr, nullptr));
  }
  return JSObjectMakeArray(call.context, buffers.size(), buffers.data(), call.exception);
}

}  // namespace aot_functions
}  // namespace tarvo_aot
