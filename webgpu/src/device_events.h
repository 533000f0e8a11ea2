#pragma once
// What a device's Dawn callbacks report to. Dawn calls them on any thread and keeps calling the
// uncaptured-error callback for as long as the device lives, which can be longer than the realm
// or the script object; so Dawn holds only a number that names this state in a registry.

#include "tarvo/webgpu/completion_sink.h"
#include "tarvo/webgpu/thread_state.h"

#include <JavaScriptCore/JavaScript.h>
#include <webgpu/webgpu.h>

#include <memory>
#include <optional>

namespace tarvo::webgpu {

struct DeviceEvents {
  explicit DeviceEvents(CompletionSink sink) : sink(std::move(sink)) {}
  const CompletionSink sink;  // set before the device is requested; read on Dawn's threads
  // Realm thread only:
  JSObjectRef listeners = nullptr;  // protected by the thread's protected values while open
  std::optional<GpuPromiseId> lostPromise;
  bool open = true;  // false once the realm closed its WebGPU state
};

// Registers `events` and fills the descriptor's lost and uncaptured-error callbacks with it.
void attachDeviceEvents(WGPUDeviceDescriptor& descriptor, const std::shared_ptr<DeviceEvents>& events);

// Realm-thread half of an uncaptured error: the listeners in order, or the log without any.
void deliverUncapturedError(const DeviceEvents& events, const std::string& message);

}  // namespace tarvo::webgpu
