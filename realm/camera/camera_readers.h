#pragma once
// The plane views of a leased frame: a reader object whose planes are ArrayBuffers over the
// pixel buffer itself, the lease that keeps that memory alive, and its revocation.

#include "js/NativeFunction.h"

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>

namespace tarvo::realm::camera {

struct CameraBinding;

// The binding of the call's `this`, which must be an open camera object; every camera function
// checks it first.
CameraBinding& cameraBindingOf(const js::CallInfo& call);

// A nonzero unsigned 64-bit BigInt, exactly; otherwise throws the camera's identity refusal.
uint64_t cameraIdentity(JSContextRef ctx, JSValueRef value);

// The class of plane objects, whose "data" stops working once the lease cannot be read.
JSClassRef makePlaneClass();

// `import(token, guest, producer, allocation generation)`.
JSValueRef importFrame(const js::CallInfo& call);
// `releaseLease(reader)`.
JSValueRef releaseLease(const js::CallInfo& call);

}  // namespace tarvo::realm::camera
