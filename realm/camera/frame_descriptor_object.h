#pragma once
// The frame descriptor object scripts see for a stored frame description.

#include "realm/camera/camera_frame_description.h"

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>

namespace tarvo::realm::camera {

// Every property read-only and not deletable.
inline constexpr JSPropertyAttributes kFixed = kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete;

JSValueRef makeBigInt(JSContextRef ctx, uint64_t value);

// An object of `scriptClass` with `privateData` (a plain object when the class is null), with the
// frame's token, generations, sizes, format texts and colour description in their fixed order.
JSObjectRef makeFrameDescriptorObject(JSContextRef ctx, uint64_t token, const CameraFrameDescription& description,
                                      JSClassRef scriptClass = nullptr, void* privateData = nullptr);

}  // namespace tarvo::realm::camera
