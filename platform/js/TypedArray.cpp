/*
 * Exposes native memory to script without copying it, and finds the native bytes behind a script's
 * array. makeTypedArrayNoCopy checks the type and size, wraps the memory in an ArrayBuffer whose
 * release callback the engine holds, then lays a view over that buffer. Engine calls report
 * failure through an exception slot, which is turned into a C++ throw right after each call.
 */
#include "js/TypedArray.h"

#include "js/Error.h"

#include <memory>
#include <string>

namespace tarvo::js {
namespace {

// Carries the C++ callable through the engine's plain void* context. It lives on the heap because
// the engine may let go of the buffer long after the creating call has returned.
struct ReleaseHook {
  std::function<void()> onRelease;
};

void releaseBytes(void*, void* context) {
  // Taking ownership first frees the hook when this function ends. An empty onRelease is skipped,
  // since calling an empty std::function throws.
  std::unique_ptr<ReleaseHook> hook(static_cast<ReleaseHook*>(context));
  if (hook->onRelease) hook->onRelease();
}

}  // namespace

std::size_t elementSize(JSTypedArrayType type) noexcept {
  switch (type) {
    case kJSTypedArrayTypeInt8Array:
    case kJSTypedArrayTypeUint8Array:
    case kJSTypedArrayTypeUint8ClampedArray: return 1;
    case kJSTypedArrayTypeInt16Array:
    case kJSTypedArrayTypeUint16Array: return 2;
    case kJSTypedArrayTypeInt32Array:
    case kJSTypedArrayTypeUint32Array:
    case kJSTypedArrayTypeFloat32Array: return 4;
    case kJSTypedArrayTypeFloat64Array:
    case kJSTypedArrayTypeBigInt64Array:
    case kJSTypedArrayTypeBigUint64Array: return 8;
    case kJSTypedArrayTypeArrayBuffer:
    case kJSTypedArrayTypeNone: return 0;
  }
  // Reached only by a value outside the enumerators above; 0 makes callers reject it as they do
  // None.
  return 0;
}

JSObjectRef makeArrayBufferNoCopy(JSContextRef ctx, std::span<std::byte> memory, std::function<void()> onRelease) {
  auto hook = std::make_unique<ReleaseHook>(ReleaseHook{std::move(onRelease)});
  JSValueRef exception = nullptr;
  // The engine owns the hook from here on and frees it through releaseBytes, even on failure.
  JSObjectRef buffer = JSObjectMakeArrayBufferWithBytesNoCopy(ctx, memory.data(), memory.size(), releaseBytes,
                                                              hook.release(), &exception);
  throwIfException(ctx, exception);
  return buffer;
}

JSObjectRef makeTypedArrayView(JSContextRef ctx, JSTypedArrayType type, JSObjectRef buffer, std::size_t byteOffset,
                               std::size_t elementCount) {
  if (elementSize(type) == 0) throw Error("TypeError", "not a typed array type");
  JSValueRef exception = nullptr;
  JSObjectRef view =
      JSObjectMakeTypedArrayWithArrayBufferAndOffset(ctx, type, buffer, byteOffset, elementCount, &exception);
  throwIfException(ctx, exception);
  return view;
}

JSObjectRef makeTypedArrayNoCopy(JSContextRef ctx, JSTypedArrayType type, std::span<std::byte> memory,
                                 std::function<void()> onRelease) {
  std::size_t size = elementSize(type);
  if (size == 0) throw Error("TypeError", "not a typed array type");
  // Ten bytes as Float32 leave 10 % 4 = 2 and are refused. Both checks run before the buffer
  // exists, so on these throws onRelease has not been called and the caller still holds the
  // memory.
  if (memory.size() % size != 0) {
    throw Error("RangeError", "byte length " + std::to_string(memory.size()) +
                                  " is not a multiple of the element size " + std::to_string(size));
  }
  JSObjectRef buffer = makeArrayBufferNoCopy(ctx, memory, std::move(onRelease));
  // For 32 bytes of Float32 the count is 32 / 4 = 8 elements.
  return makeTypedArrayView(ctx, type, buffer, 0, memory.size() / size);
}

std::span<std::byte> bytesOf(JSContextRef ctx, JSObjectRef object) {
  JSValueRef exception = nullptr;
  JSTypedArrayType type = JSValueGetTypedArrayType(ctx, object, &exception);
  throwIfException(ctx, exception);
  if (type == kJSTypedArrayTypeArrayBuffer) {
    auto* start = static_cast<std::byte*>(JSObjectGetArrayBufferBytesPtr(ctx, object, &exception));
    throwIfException(ctx, exception);
    std::size_t length = JSObjectGetArrayBufferByteLength(ctx, object, &exception);
    throwIfException(ctx, exception);
    // A null start gives an empty span whatever the reported length.
    return {start, start ? length : 0};
  }
  if (type == kJSTypedArrayTypeNone) throw Error("TypeError", "value is not a typed array or ArrayBuffer");
  // The pointer is the start of the whole buffer, not of this view.
  auto* start = static_cast<std::byte*>(JSObjectGetTypedArrayBytesPtr(ctx, object, &exception));
  throwIfException(ctx, exception);
  std::size_t offset = JSObjectGetTypedArrayByteOffset(ctx, object, &exception);
  throwIfException(ctx, exception);
  std::size_t length = JSObjectGetTypedArrayByteLength(ctx, object, &exception);
  throwIfException(ctx, exception);
  if (!start) return {};
  // A Float32 view of 2 elements at byte offset 8 yields start + 8 and 8 bytes.
  return {start + offset, length};
}

}  // namespace tarvo::js
