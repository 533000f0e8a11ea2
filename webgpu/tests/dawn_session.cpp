/*
 * Wraps Dawn's asynchronous C calls in blocking helpers and chains them into a ready Vulkan
 * session for the tests. A helper that waits passes the address of a local result as userdata1,
 * starts the call and hands its future to waitFor, during which the callback fills that result in.
 * Failures come back as an empty handle, a message or nullopt, not as exceptions.
 * VulkanSession::open() goes from driver to instance, adapter and device, and stops at the first
 * step that fails with the reason in error.
 */
#include "dawn_session.h"
#include "tarvo/gpu/vulkan_driver.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tarvo::webgpu_test {
namespace {

// 30 seconds, written in nanoseconds as wgpuInstanceWaitAny expects.
constexpr uint64_t kWaitTimeoutNs = 30'000'000'000ull;

// Only prints: an error that no scope caught does not fail a test by itself, so a test that cares
// has to push a scope.
void reportUncaptured(WGPUDevice const*, WGPUErrorType type, WGPUStringView message, void*, void*) {
  std::fprintf(stderr, "[webgpu test] uncaptured error %d: %s\n", static_cast<int>(type), toString(message).c_str());
}

void reportLost(WGPUDevice const*, WGPUDeviceLostReason reason, WGPUStringView message, void*, void*) {
  // Released devices report "destroyed", refused requests "failed creation" (the request's own message
  // says why); anything else is news.
  if (reason != WGPUDeviceLostReason_Destroyed && reason != WGPUDeviceLostReason_CallbackCancelled &&
      reason != WGPUDeviceLostReason_FailedCreation)
    std::fprintf(stderr, "[webgpu test] device lost (%d): %s\n", static_cast<int>(reason), toString(message).c_str());
}

}  // namespace

// Copies the text, so the result outlives a callback whose view does not. A view may have no data
// (gives an empty string), a length of WGPU_STRLEN (the text is null-terminated) or an explicit
// length, where no terminator may be assumed.
std::string toString(WGPUStringView view) {
  if (!view.data) return {};
  if (view.length == WGPU_STRLEN) return std::string(view.data);
  return std::string(view.data, view.length);
}

// The view borrows the characters, so text must stay alive until the call that receives the view
// has returned.
WGPUStringView toView(std::string_view text) { return WGPUStringView{text.data(), text.size()}; }

// True means that the future completed and its callback has run, not that the operation succeeded;
// callers check the status that their callback stored.
bool waitFor(WGPUInstance instance, WGPUFuture future) {
  WGPUFutureWaitInfo info{};
  info.future = future;
  WGPUWaitStatus status = wgpuInstanceWaitAny(instance, 1, &info, kWaitTimeoutNs);
  if (status != WGPUWaitStatus_Success || !info.completed) {
    std::fprintf(stderr, "[webgpu test] wait failed: status %d, completed %d\n", static_cast<int>(status),
                 static_cast<int>(info.completed));
    return false;
  }
  return true;
}

// waitFor passes a timeout above zero, which Dawn accepts only on an instance with timed waits
// enabled. An instance made with timedWaits false therefore cannot be used with the waiting
// helpers here.
Instance createInstance(bool timedWaits) {
  WGPUInstanceDescriptor descriptor = WGPU_INSTANCE_DESCRIPTOR_INIT;
  descriptor.capabilities.timedWaitAnyEnable = timedWaits;
  // The largest number of futures in one timed wait; waitFor passes one.
  descriptor.capabilities.timedWaitAnyMaxCount = timedWaits ? 4 : 0;
  return Instance(wgpuCreateInstance(&descriptor));
}

AdapterResult requestAdapter(WGPUInstance instance, WGPUBackendType backend) {
  WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  options.featureLevel = WGPUFeatureLevel_Core;
  options.backendType = backend;

  AdapterResult result;
  WGPURequestAdapterCallbackInfo callback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  // In this mode the callback runs only inside wgpuInstanceWaitAny, so here it writes to result on
  // the waiting thread and needs no lock.
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.userdata1 = &result;
  callback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* userdata,
                         void*) {
    auto* out = static_cast<AdapterResult*>(userdata);
    // The callback receives a reference of its own to the adapter, and reset() hands it to the
    // result without adding another. On failure the adapter stays empty and the message gives the
    // reason.
    if (status == WGPURequestAdapterStatus_Success) out->adapter.reset(adapter);
    out->message = toString(message);
  };
  if (!waitFor(instance, wgpuInstanceRequestAdapter(instance, &options, callback)))
    result.message = "timed out waiting for the adapter";
  return result;
}

// An empty feature list is fine: the count is then 0 and the pointer is not read.
DeviceResult requestDevice(WGPUInstance instance, WGPUAdapter adapter, const std::vector<WGPUFeatureName>& features) {
  WGPUDeviceDescriptor descriptor = WGPU_DEVICE_DESCRIPTOR_INIT;
  descriptor.label = toView("webgpu test device");
  descriptor.requiredFeatureCount = features.size();
  descriptor.requiredFeatures = features.data();
  // A device can be lost at a moment when nobody waits on a future, so this callback may run at
  // any time and on other threads. It takes no userdata and so depends on no object's lifetime.
  descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  descriptor.deviceLostCallbackInfo.callback = reportLost;
  descriptor.uncapturedErrorCallbackInfo.callback = reportUncaptured;

  DeviceResult result;
  WGPURequestDeviceCallbackInfo callback = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.userdata1 = &result;
  callback.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* userdata,
                         void*) {
    auto* out = static_cast<DeviceResult*>(userdata);
    if (status == WGPURequestDeviceStatus_Success) out->device.reset(device);
    out->message = toString(message);
  };
  if (!waitFor(instance, wgpuAdapterRequestDevice(adapter, &descriptor, callback)))
    result.message = "timed out waiting for the device";
  return result;
}

// The caller owns the strings in the returned struct: copy what is needed, then call
// wgpuAdapterInfoFreeMembers.
WGPUAdapterInfo adapterInfo(WGPUAdapter adapter) {
  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  wgpuAdapterGetInfo(adapter, &info);
  return info;
}

// Pops the innermost scope. nullopt means that the pop itself failed or timed out; a scope that
// caught nothing gives a value of type WGPUErrorType_NoError, so callers have to check both.
std::optional<ScopedError> popErrorScope(WGPUInstance instance, WGPUDevice device) {
  struct Outcome {
    bool done = false;
    ScopedError error;
  } outcome;
  WGPUPopErrorScopeCallbackInfo callback = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.userdata1 = &outcome;
  callback.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* userdata,
                         void*) {
    auto* out = static_cast<Outcome*>(userdata);
    out->done = status == WGPUPopErrorScopeStatus_Success;
    out->error = {type, toString(message)};
  };
  if (!waitFor(instance, wgpuDevicePopErrorScope(device, callback)) || !outcome.done) return std::nullopt;
  return outcome.error;
}

// The optional holds the error, so nullopt means success. The buffer is then left mapped, and the
// caller unmaps it.
std::optional<std::string> mapRead(WGPUInstance instance, WGPUBuffer buffer, size_t size) {
  struct Outcome {
    WGPUMapAsyncStatus status{};
    std::string message;
  } outcome;
  WGPUBufferMapCallbackInfo callback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.userdata1 = &outcome;
  callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* userdata, void*) {
    auto* out = static_cast<Outcome*>(userdata);
    out->status = status;
    out->message = toString(message);
  };
  if (!waitFor(instance, wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, callback)))
    return "timed out waiting for the mapping";
  // The wait also succeeds for a refused map, so the callback's status has to be checked
  // separately.
  if (outcome.status != WGPUMapAsyncStatus_Success) return outcome.message;
  return std::nullopt;
}

ShaderModule createWgslModule(WGPUDevice device, std::string_view code) {
  WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
  source.code = toView(code);
  WGPUShaderModuleDescriptor descriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  // The WGSL text travels as a chained struct, which the INIT macro has tagged with its type. Both
  // source and code need to live only until the create call returns.
  descriptor.nextInChain = &source.chain;
  return ShaderModule(wgpuDeviceCreateShaderModule(device, &descriptor));
}

// An empty vector means that the module compiled without any messages; nullopt means that they
// could not be fetched.
std::optional<std::vector<CompilationMessage>> compilationMessages(WGPUInstance instance, WGPUShaderModule module) {
  struct Outcome {
    bool done = false;
    std::vector<CompilationMessage> messages;
  } outcome;
  WGPUCompilationInfoCallbackInfo callback = WGPU_COMPILATION_INFO_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.userdata1 = &outcome;
  callback.callback = [](WGPUCompilationInfoRequestStatus status, WGPUCompilationInfo const* info, void* userdata,
                         void*) {
    auto* out = static_cast<Outcome*>(userdata);
    out->done = status == WGPUCompilationInfoRequestStatus_Success && info;
    if (!out->done) return;
    // info belongs to Dawn and is valid only during the callback, so each message is copied, text
    // included.
    for (size_t i = 0; i < info->messageCount; ++i) {
      const WGPUCompilationMessage& m = info->messages[i];
      out->messages.push_back({m.type, toString(m.message), m.lineNum, m.linePos});
    }
  };
  if (!waitFor(instance, wgpuShaderModuleGetCompilationInfo(module, callback)) || !outcome.done) return std::nullopt;
  return outcome.messages;
}

// Callers must check error and not the handles: a session that failed late, say at the device,
// still holds its instance and adapter.
VulkanSession VulkanSession::open() {
  VulkanSession session;
  // Run through ctest or directly: without a driver named in the environment, the project's lavapipe.
  const std::string icd = tarvo::gpu::useProjectVulkanDriver();
  if (icd.empty()) {
    session.error =
        "no Vulkan driver: VK_ICD_FILENAMES is not set and the lavapipe driver that tools/setup "
        "unpacks is missing (run tools/setup mesa)";
    return session;
  }
  std::error_code ec;
  // A value with a colon, such as a.json:b.json, is a list of drivers and skips the check for a
  // single file. The error_code overload keeps a failed lookup from throwing.
  if (icd.find(':') == std::string::npos && !std::filesystem::is_regular_file(icd, ec)) {
    session.error = "VK_ICD_FILENAMES names no file: " + icd + " (run tools/setup mesa)";
    return session;
  }
  session.instance = createInstance();
  if (!session.instance) {
    session.error = "wgpuCreateInstance failed";
    return session;
  }
  AdapterResult adapter = requestAdapter(session.instance.get(), WGPUBackendType_Vulkan);
  if (!adapter.adapter) {
    session.error = "no Vulkan adapter: " + adapter.message;
    return session;
  }
  WGPUAdapterInfo info = adapterInfo(adapter.adapter.get());
  const WGPUBackendType backend = info.backendType;
  // Copied out before the members are freed, because the error text below still uses the name.
  const std::string device = toString(info.device);
  wgpuAdapterInfoFreeMembers(info);
  // The request already asked for Vulkan; checking the answer too keeps the tests from passing on
  // another backend.
  if (backend != WGPUBackendType_Vulkan) {
    session.error = "Dawn returned a non-Vulkan adapter (backend " + std::to_string(backend) + ", device '" + device +
                    "'): the Vulkan driver from " + icd + " was not usable";
    return session;
  }
  session.adapter = std::move(adapter.adapter);
  DeviceResult created = requestDevice(session.instance.get(), session.adapter.get());
  if (!created.device) {
    session.error = "cannot create a device on the Vulkan adapter: " + created.message;
    return session;
  }
  session.device = std::move(created.device);
  return session;
}

}  // namespace tarvo::webgpu_test
