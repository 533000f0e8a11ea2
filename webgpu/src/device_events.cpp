/*
 * Carries Dawn's device callbacks from whatever thread they arrive on to the realm thread.
 * attachDeviceEvents stores the shared state in a process-wide registry and puts its number in the
 * device descriptor. Each callback turns that number back into the state, copies the message and
 * passes a closure to the state's sink. The deliver functions then run as that closure, check that
 * the state is still open, and build the script objects. The registry's mutex guards only the
 * lookup, so no sink or listener runs under it.
 */
#include "device_events.h"

#include "tarvo/webgpu/script_values.h"
#include "tarvo/webgpu/webgpu_log.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarvo::webgpu {
namespace {

std::string copyMessage(WGPUStringView message) {
  // A null data pointer gives an empty string. WGPU_STRLEN marks a null-terminated view, so that
  // length must not be used as a byte count.
  if (!message.data) return {};
  if (message.length == WGPU_STRLEN) return message.data;
  return std::string(message.data, message.length);
}

// Device events by number. The lost callback, which Dawn calls exactly once and last, removes
// the entry; an uncaptured error that still names it afterwards finds nothing.
class DeviceEventsRegistry {
 public:
  static DeviceEventsRegistry& shared() {
    static DeviceEventsRegistry* registry =
        std::make_unique<DeviceEventsRegistry>().release();  // outlives Dawn's threads
    return *registry;
  }
  uintptr_t add(std::shared_ptr<DeviceEvents> events) {
    std::lock_guard lock(mutex_);
    // Keys count up from 1 and are not handed out again, so a late callback for a removed device
    // cannot reach the state of a newer one.
    const uintptr_t key = next_++;
    entries_.emplace(key, std::move(events));
    return key;
  }
  std::shared_ptr<DeviceEvents> find(uintptr_t key) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : found->second;
  }
  std::shared_ptr<DeviceEvents> take(uintptr_t key) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    auto events = std::move(found->second);
    entries_.erase(found);
    return events;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<uintptr_t, std::shared_ptr<DeviceEvents>> entries_;
  uintptr_t next_ = 1;
};

uintptr_t keyOf(void* userdata) { return reinterpret_cast<uintptr_t>(userdata); }

void deliverDeviceLost(const DeviceEvents& events, WGPUDeviceLostReason reason, const std::string& message) {
  // Checked here and not in the callback, because the realm may close between the posting of the
  // closure and its run.
  if (!events.open || !events.lostPromise) return;
  JSContextRef ctx = webGpuThreadState().context;
  if (!ctx || !isGpuPromisePending(*events.lostPromise)) return;
  JSObjectRef info = JSObjectMake(ctx, nullptr, nullptr);
  setMember(ctx, info, "reason",
            makeScriptString(ctx, reason == WGPUDeviceLostReason_Destroyed ? "destroyed" : "unknown"));
  setMember(ctx, info, "message", makeScriptString(ctx, message));
  settleGpuPromise(*events.lostPromise, true, info);
}

void onDeviceLost(WGPUDevice const*, WGPUDeviceLostReason reason, WGPUStringView message, void* userdata, void*) {
  std::string text = copyMessage(message);
  if (reason != WGPUDeviceLostReason_Destroyed && reason != WGPUDeviceLostReason_CallbackCancelled)
    logWebGpu("webgpu device lost: " + text);
  // Taken before the early return below, so a cancelled callback or a failed creation also drops
  // the registry's reference.
  std::shared_ptr<DeviceEvents> events = DeviceEventsRegistry::shared().take(keyOf(userdata));
  // A cancelled callback means the instance is going away with the realm; a failed creation has
  // no script object to tell.
  if (!events || !events->sink || reason == WGPUDeviceLostReason_CallbackCancelled ||
      reason == WGPUDeviceLostReason_FailedCreation)
    return;
  // The closure owns the text and a share of the state, since both the message view and the
  // registry entry may be gone when it runs.
  events->sink([events, reason, text = std::move(text)] { deliverDeviceLost(*events, reason, text); });
}

void onUncapturedError(WGPUDevice const*, WGPUErrorType, WGPUStringView message, void* userdata, void*) {
  std::shared_ptr<DeviceEvents> events = DeviceEventsRegistry::shared().find(keyOf(userdata));
  if (!events || !events->sink) return;
  events->sink([events, text = copyMessage(message)] { deliverUncapturedError(*events, text); });
}

}  // namespace

// Must run before the device is requested with this descriptor. From then on the registry shares
// ownership of the state until the lost callback takes it out.
void attachDeviceEvents(WGPUDeviceDescriptor& descriptor, const std::shared_ptr<DeviceEvents>& events) {
  void* key = reinterpret_cast<void*>(DeviceEventsRegistry::shared().add(events));
  descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  descriptor.deviceLostCallbackInfo.callback = onDeviceLost;
  descriptor.deviceLostCallbackInfo.userdata1 = key;
  descriptor.uncapturedErrorCallbackInfo.callback = onUncapturedError;
  descriptor.uncapturedErrorCallbackInfo.userdata1 = key;
}

void deliverUncapturedError(const DeviceEvents& events, const std::string& message) {
  if (!events.open) return;
  JSContextRef ctx = webGpuThreadState().context;
  // The length is read once, so a listener appended during the dispatch is not called for this
  // event. Without a context the count is 0 and the message goes to the log.
  const uint32_t count = ctx && events.listeners ? scriptLength(ctx, events.listeners) : 0;
  if (count == 0) {
    logWebGpu("webgpu uncaptured error: " + message);
    return;
  }
  JSObjectRef error = JSObjectMake(ctx, nullptr, nullptr);
  setMember(ctx, error, "message", makeScriptString(ctx, message));
  JSObjectRef event = JSObjectMake(ctx, nullptr, nullptr);
  setMember(ctx, event, "error", error);
  JSValueRef argument = event;
  for (uint32_t i = 0; i < count; ++i) {
    JSObjectRef listener = asObject(ctx, element(ctx, events.listeners, i));
    if (!listener || !JSObjectIsFunction(ctx, listener)) continue;
    JSValueRef ignored = nullptr;  // a listener that throws does not stop the others
    JSObjectCallAsFunction(ctx, listener, nullptr, 1, &argument, &ignored);
  }
}

}  // namespace tarvo::webgpu
