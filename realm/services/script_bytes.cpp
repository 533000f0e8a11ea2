#include "realm/services/script_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "js/ArrayLength.h"
#include "js/String.h"
#include "js/Value.h"

namespace tarvo::realm {
namespace {

// Owns the bytes behind an ArrayBuffer until the engine calls back.
void freeHeldBytes(void*, void* holder) { delete static_cast<std::vector<uint8_t>*>(holder); }

// An ArrayBuffer over the vector's own memory; an empty vector still gets one allocated byte,
// since the engine wants a real pointer.
JSObjectRef arrayBufferOver(JSContextRef ctx, std::unique_ptr<std::vector<uint8_t>> bytes) {
  const size_t length = bytes->size();
  if (length == 0) bytes->resize(1);
  void* data = bytes->data();
  // The engine owns the holder from here on, also when it answers null: the buffer it made
  // before refusing frees the holder through freeHeldBytes, so freeing it here too would be twice.
  return JSObjectMakeArrayBufferWithBytesNoCopy(ctx, data, length, freeHeldBytes, bytes.release(), nullptr);
}

}  // namespace

std::string utf8OfValue(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSStringRef string = JSValueToStringCopy(ctx, value, &exception);
  if (!string) return {};
  return js::String::adopt(string).utf8();
}

std::span<uint8_t> bytesOfBufferValue(JSContextRef ctx, JSValueRef value) {
  if (!value || !JSValueIsObject(ctx, value)) return {};
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  const JSTypedArrayType type = JSValueGetTypedArrayType(ctx, value, nullptr);
  if (type == kJSTypedArrayTypeNone) return {};
  if (type == kJSTypedArrayTypeArrayBuffer) {
    auto* base = static_cast<uint8_t*>(JSObjectGetArrayBufferBytesPtr(ctx, object, nullptr));
    const size_t length = JSObjectGetArrayBufferByteLength(ctx, object, nullptr);
    return base ? std::span<uint8_t>(base, length) : std::span<uint8_t>();
  }
  // The typed-array pointer is the start of the whole buffer, not of the view.
  auto* base = static_cast<uint8_t*>(JSObjectGetTypedArrayBytesPtr(ctx, object, nullptr));
  const size_t offset = JSObjectGetTypedArrayByteOffset(ctx, object, nullptr);
  const size_t length = JSObjectGetTypedArrayByteLength(ctx, object, nullptr);
  return base ? std::span<uint8_t>(base + offset, length) : std::span<uint8_t>();
}

TransferBuffers copyTransferBuffers(JSContextRef ctx, JSValueRef value) {
  TransferBuffers buffers;
  if (!value || !JSValueIsArray(ctx, value)) return buffers;
  JSObjectRef array = JSValueToObject(ctx, value, nullptr);
  const uint32_t count = js::convertibleLengthOrThrow(ctx, value, "transfer list");
  buffers.reserve(count);
  for (uint32_t index = 0; index < count; ++index) {
    JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, index, nullptr);
    std::span<uint8_t> bytes = bytesOfBufferValue(ctx, element);
    buffers.emplace_back(bytes.begin(), bytes.end());
  }
  return buffers;
}

JSObjectRef makeTransferArray(JSContextRef ctx, TransferBuffers buffers) {
  JSObjectRef array = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
  unsigned index = 0;
  for (auto& bytes : buffers) {
    JSObjectRef buffer = arrayBufferOver(ctx, std::make_unique<std::vector<uint8_t>>(std::move(bytes)));
    JSObjectSetPropertyAtIndex(ctx, array, index++, buffer ? buffer : JSValueMakeUndefined(ctx), nullptr);
  }
  return array;
}

JSObjectRef makeByteResult(JSContextRef ctx, std::span<const uint8_t> bytes) {
  JSObjectRef buffer = arrayBufferOver(ctx, std::make_unique<std::vector<uint8_t>>(bytes.begin(), bytes.end()));
  if (!buffer) return nullptr;
  return JSObjectMakeTypedArrayWithArrayBuffer(ctx, kJSTypedArrayTypeUint8Array, buffer, nullptr);
}

}  // namespace tarvo::realm
