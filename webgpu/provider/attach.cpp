// `__tarvoCanvasKitLoaded`: the module's loader hands over its handle store and its numbering of
// the WebGPU enums; the bound instance that owns the module's memory takes both.
#include "canvas_kit.h"

#include "tarvo/webgpu/script_values.h"
#include "tarvo/webgpu/webgpu_log.h"

#include <charconv>
#include <string>

namespace tarvo::webgpu::ck {
namespace {

// Links a loaded module to the native instance that shares its memory. Script calls the global
// function set up by defineCanvasKitLoaded, and canvasKitLoaded passes its first argument to
// attachCanvasKit. That finds the instance by the address of the HEAPU8 bytes, then copies in the
// enum numbering, the feature names and the three JsValStore functions. The instance's `store` is
// set last and marks it as attached, so a second call changes nothing.
constexpr uint32_t kLargestEnumValue = 4096;

// A getter that throws reads as undefined, because no exception slot is passed. `name` must be a
// string constant, since internJsString caches it by address.
JSValueRef property(JSContextRef ctx, JSValueRef container, const char* name) {
  JSObjectRef object = asObject(ctx, container);
  if (!object) return JSValueMakeUndefined(ctx);
  JSValueRef value = JSObjectGetProperty(ctx, object, internJsString(name), nullptr);
  return value ? value : JSValueMakeUndefined(ctx);
}

JSObjectRef functionOrNull(JSContextRef ctx, JSValueRef value) {
  JSObjectRef object = asObject(ctx, value);
  return object && JSObjectIsFunction(ctx, object) ? object : nullptr;
}

// Accepts only a whole decimal number: "12" gives 12, while "12a", "-1" and "4097" are refused.
// The limit also bounds how far one key can grow the vectors in fillEnumMap. `value` may be
// written even when the result is false.
bool parseEnumValue(const std::string& name, uint32_t& value) {
  if (name.empty()) return false;
  const char* end = name.data() + name.size();
  auto [stop, error] = std::from_chars(name.data(), end, value);
  return error == std::errc() && stop == end && value <= kLargestEnumValue;
}

// Afterwards `values[n]` holds Dawn's value, -1 where the module names nothing for n, or -2 where
// the name is not in Dawn's table (or the map has no table).
void fillEnumMap(JSContextRef ctx, EnumMap& map, JSValueRef table) {
  JSObjectRef object = asObject(ctx, table);
  if (!object) return;
  JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
  const size_t count = JSPropertyNameArrayGetCount(names);
  for (size_t i = 0; i < count; ++i) {
    JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
    std::string text(JSStringGetMaximumUTF8CStringSize(name), '\0');
    // The returned byte count includes the terminating zero, which must not stay in the text or
    // the number would not parse to its end.
    text.resize(JSStringGetUTF8CString(name, text.data(), text.size()) - 1);
    uint32_t value = 0;
    if (!parseEnumValue(text, value)) continue;
    JSValueRef entry = JSObjectGetProperty(ctx, object, name, nullptr);
    if (!entry || !JSValueIsString(ctx, entry)) continue;
    // Both vectors grow together so one index serves both. If the first key is 3, they get four
    // entries and 0 to 2 stay at -1.
    if (value >= map.values.size()) {
      map.values.resize(value + 1, -1);
      map.names.resize(value + 1);
    }
    map.names[value] = scriptString(ctx, entry);
    std::optional<uint32_t> dawn = map.nameTable ? map.nameTable->value(map.names[value]) : std::nullopt;
    map.values[value] = dawn ? static_cast<int64_t>(*dawn) : -2;
  }
  JSPropertyNameArrayRelease(names);
}

JSValueRef canvasKitLoaded(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[],
                           JSValueRef*) {
  attachCanvasKit(ctx, count > 0 ? arguments[0] : JSValueMakeUndefined(ctx));
  return JSValueMakeUndefined(ctx);
}

}  // namespace

// Kept for the thread's life and released when the thread ends, so realm threads that come and
// go do not leave their strings behind.
class InternedStrings {
 public:
  InternedStrings() = default;
  InternedStrings(const InternedStrings&) = delete;
  InternedStrings& operator=(const InternedStrings&) = delete;
  ~InternedStrings() {
    for (auto& [text, string] : strings_) JSStringRelease(string);
  }
  JSStringRef get(const char* text) {
    // A first look-up inserts a null entry, which the next line fills.
    JSStringRef& cached = strings_[text];
    if (!cached) cached = JSStringCreateWithUTF8CString(text);
    return cached;
  }

 private:
  std::unordered_map<const char*, JSStringRef> strings_;
};

// The string is borrowed from this thread's cache: callers must not release it or use it after the
// thread ends.
JSStringRef internJsString(const char* text) {
  // Keyed by address: callers pass string constants, so the cache stays small.
  thread_local InternedStrings cache;
  return cache.get(text);
}

void defineCanvasKitLoaded(JSGlobalContextRef context) {
  JSStringRef name = internJsString("__tarvoCanvasKitLoaded");
  JSObjectRef function = JSObjectMakeFunctionWithCallback(context, name, canvasKitLoaded);
  JSObjectSetProperty(context, JSContextGetGlobalObject(context), name, function, kJSPropertyAttributeDontEnum,
                      nullptr);
}

void attachCanvasKit(JSContextRef ctx, JSValueRef moduleObject) {
  JSValueRef heap = property(ctx, moduleObject, "HEAPU8");
  if (JSValueGetTypedArrayType(ctx, heap, nullptr) != kJSTypedArrayTypeUint8Array) return;
  JSObjectRef heapObject = JSValueToObject(ctx, heap, nullptr);
  if (!heapObject) return;
  auto* bytes = static_cast<uint8_t*>(JSObjectGetTypedArrayBytesPtr(ctx, heapObject, nullptr));
  if (!bytes) return;
  // The engine's pointer is the start of the backing store, so the view's own offset is added to
  // reach its first byte.
  bytes += JSObjectGetTypedArrayByteOffset(ctx, heapObject, nullptr);
  Gpu* gpu = instanceForMemory(JSContextGetGlobalContext(ctx), bytes);
  if (!gpu || gpu->store) return;

  JSValueRef store = property(ctx, moduleObject, "JsValStore");
  JSValueRef webGpu = property(ctx, moduleObject, "WebGPU");
  JSObjectRef add = functionOrNull(ctx, property(ctx, store, "add"));
  JSObjectRef get = functionOrNull(ctx, property(ctx, store, "get"));
  JSObjectRef remove = functionOrNull(ctx, property(ctx, store, "remove"));
  // Checked before anything is written to the instance, so after a failure a later call can still
  // attach.
  if (!add || !get || !remove) {
    logWebGpu("webgpu: CanvasKit has no JsValStore; its WebGPU calls will fail");
    return;
  }
  for (size_t i = 0; i < kCkEnumCount; ++i) fillEnumMap(ctx, gpu->enums[i], property(ctx, webGpu, kCkEnumNames[i]));
  JSValueRef features = property(ctx, webGpu, "FeatureName");
  const uint32_t featureCount = scriptLength(ctx, features);
  for (uint32_t i = 0; i < featureCount; ++i) {
    JSValueRef name = element(ctx, features, i);
    // A non-string entry still takes a place, so each index stays equal to the module's feature
    // number.
    gpu->featureNames.push_back(JSValueIsString(ctx, name) ? scriptString(ctx, name) : std::string());
  }
  // Needs the enum maps filled above. The negative marks are skipped, as they stand for no Dawn
  // value.
  const EnumMap& formats = gpu->enums[static_cast<size_t>(CkEnum::TextureFormat)];
  for (size_t i = 0; i < formats.values.size(); ++i)
    if (formats.values[i] >= 0) gpu->reverseFormats.emplace(static_cast<uint32_t>(formats.values[i]), i);

  JSObjectRef storeObject = asObject(ctx, store);
  // The instance keeps these in native memory, where the collector does not look for references.
  for (JSObjectRef value : {storeObject, add, get, remove}) JSValueProtect(ctx, value);
  gpu->storeAdd = add;
  gpu->storeGet = get;
  gpu->storeRemove = remove;
  gpu->store = storeObject;
}

}  // namespace tarvo::webgpu::ck
