#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <functional>
#include <span>

namespace tarvo::js {

// Bytes per element of a typed array type; 0 for ArrayBuffer and None.
std::size_t elementSize(JSTypedArrayType type) noexcept;

// An ArrayBuffer whose storage is `memory` itself, not a copy. `onRelease` runs once the engine
// lets go of the buffer (at the latest when the context is released); until then the memory must
// stay valid.
JSObjectRef makeArrayBufferNoCopy(JSContextRef ctx, std::span<std::byte> memory, std::function<void()> onRelease = {});

// A typed array view of `elementCount` elements over `buffer`, starting `byteOffset` bytes in.
JSObjectRef makeTypedArrayView(JSContextRef ctx, JSTypedArrayType type, JSObjectRef buffer, std::size_t byteOffset,
                               std::size_t elementCount);

// A typed array over all of `memory` without copying (see makeArrayBufferNoCopy).
JSObjectRef makeTypedArrayNoCopy(JSContextRef ctx, JSTypedArrayType type, std::span<std::byte> memory,
                                 std::function<void()> onRelease = {});

// The bytes a typed array view covers (its own offset applied) or all of an ArrayBuffer.
// Valid until script detaches or drops the buffer. Throws js::Error for other values.
std::span<std::byte> bytesOf(JSContextRef ctx, JSObjectRef object);

}  // namespace tarvo::js
