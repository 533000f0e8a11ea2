#pragma once
// The process's Dawn platform: Dawn's defaults, except that its background work runs on the
// shared dispatch pool. Every realm thread's Dawn instance is made with it.

#include "tarvo/webgpu/dawn_handle.h"

namespace dawn::platform {
class Platform;
}

namespace tarvo::webgpu {

// The one platform object of the process, made on first use and never destroyed.
dawn::platform::Platform* dawnPlatform();

// A Dawn instance that uses dawnPlatform() and allows timed waits.
InstanceHandle createDawnInstance();

}  // namespace tarvo::webgpu
