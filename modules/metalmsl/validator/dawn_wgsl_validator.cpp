/*
 * Decides whether WGSL text is valid by having Dawn build a shader module from it on a Vulkan
 * device. One process-wide object owns the instance, adapter and device, which are opened one
 * after another when it is constructed; a failure on the way is kept as text and becomes the
 * report of later checks. A check creates the module inside an error scope, then reads the
 * compilation messages and the scope's error. WebGPU's asynchronous requests are made blocking by
 * waiting on their futures.
 */
#include "dawn_wgsl_validator.h"

#include "msl_compile.h"
#include "tarvo/gpu/vulkan_driver.h"

#include <webgpu/webgpu.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace tarvo::metalmsl {
namespace {

// Thirty seconds in nanoseconds, for each wait separately: opening and checking do up to two waits
// each, so a first call can wait four times this long.
constexpr uint64_t kWaitTimeoutNs = 30'000'000'000ull;

// A view may be null, zero-terminated (marked by WGPU_STRLEN) or of explicit length without a
// terminator, so each form is copied its own way.
std::string toString(WGPUStringView view) {
  if (!view.data) return {};
  if (view.length == WGPU_STRLEN) return std::string(view.data);
  return std::string(view.data, view.length);
}

// True means that the callback has run, not that the request succeeded; callers learn that from
// what the callback stored.
bool waitFor(WGPUInstance instance, WGPUFuture future) {
  WGPUFutureWaitInfo info{};
  info.future = future;
  return wgpuInstanceWaitAny(instance, 1, &info, kWaitTimeoutNs) == WGPUWaitStatus_Success && info.completed;
}

class Validator {
 public:
  Validator() { open(); }
  // Releases in reverse order of creation; the null checks matter because open() may have stopped
  // at any step.
  ~Validator() {
    if (device_) wgpuDeviceRelease(device_);
    if (adapter_) wgpuAdapterRelease(adapter_);
    if (instance_) wgpuInstanceRelease(instance_);
  }
  Validator(const Validator&) = delete;
  Validator& operator=(const Validator&) = delete;

  WgslValidation check(std::string_view text) {
    // Held from here to the return, so concurrent callers run their push, create and pop sequences
    // one after another.
    std::lock_guard<std::mutex> hold(mutex_);
    // Only open() sets device_, and it runs once, so a failed opening is not retried.
    if (!device_) return {false, "WGSL validator unavailable: " + failure_};
    WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
    // The length is passed explicitly, so the text needs no terminator.
    source.code = WGPUStringView{text.data(), text.size()};
    WGPUShaderModuleDescriptor descriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    descriptor.nextInChain = &source.chain;
    // Must precede the creation, or the module's validation error would not land in this scope.
    wgpuDevicePushErrorScope(device_, WGPUErrorFilter_Validation);
    WGPUShaderModule module = wgpuDeviceCreateShaderModule(device_, &descriptor);
    std::string first = firstError(module);
    // Popped even when a compilation error was already found, so that each push has its pop.
    std::string scoped = popScope();
    if (module) wgpuShaderModuleRelease(module);
    if (first.empty() && scoped.empty()) return {true, {}};
    // The compilation message is preferred because it carries a position in the text.
    return {false, first.empty() ? scoped : first};
  }

 private:
  // Each step needs the handle from the step before. An early return leaves device_ null and the
  // reason in failure_.
  void open() {
    // A program or test started directly, without the driver in its environment.
    tarvo::gpu::useProjectVulkanDriver();
    WGPUInstanceDescriptor instanceDescriptor = WGPU_INSTANCE_DESCRIPTOR_INIT;
    // waitFor passes a nonzero timeout, which WebGPU accepts only from an instance created with
    // this capability.
    instanceDescriptor.capabilities.timedWaitAnyEnable = true;
    instanceDescriptor.capabilities.timedWaitAnyMaxCount = 4;
    instance_ = wgpuCreateInstance(&instanceDescriptor);
    if (!instance_) {
      failure_ = "no WebGPU instance";
      return;
    }
    WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    options.featureLevel = WGPUFeatureLevel_Core;
    options.backendType = WGPUBackendType_Vulkan;
    WGPURequestAdapterCallbackInfo adapterCallback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    // The callback then runs only inside the wait, on the waiting thread, so it can write the
    // members without a lock.
    adapterCallback.mode = WGPUCallbackMode_WaitAnyOnly;
    adapterCallback.userdata1 = this;
    adapterCallback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message,
                                  void* self, void*) {
      auto* validator = static_cast<Validator*>(self);
      if (status == WGPURequestAdapterStatus_Success) validator->adapter_ = adapter;
      else validator->failure_ = "no Vulkan adapter: " + toString(message);
    };
    // The wait can succeed although the request was refused, hence the separate test of adapter_.
    if (!waitFor(instance_, wgpuInstanceRequestAdapter(instance_, &options, adapterCallback)) || !adapter_) {
      // Keeps the more specific message if the callback has left one.
      if (failure_.empty()) failure_ = "no Vulkan adapter";
      return;
    }
    WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
    wgpuAdapterGetInfo(adapter_, &info);
    bool vulkan = info.backendType == WGPUBackendType_Vulkan;
    wgpuAdapterInfoFreeMembers(info);
    if (!vulkan) {
      failure_ = "the adapter is not Vulkan";
      return;
    }
    std::vector<WGPUFeatureName> features;
    // Asks only for what the adapter offers, since requesting a missing feature makes the device
    // request fail.
    for (WGPUFeatureName feature : {WGPUFeatureName_Subgroups, WGPUFeatureName_ShaderF16}) {
      if (wgpuAdapterHasFeature(adapter_, feature)) features.push_back(feature);
    }
    WGPUDeviceDescriptor deviceDescriptor = WGPU_DEVICE_DESCRIPTOR_INIT;
    deviceDescriptor.requiredFeatureCount = features.size();
    deviceDescriptor.requiredFeatures = features.data();
    WGPURequestDeviceCallbackInfo deviceCallback = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
    deviceCallback.mode = WGPUCallbackMode_WaitAnyOnly;
    deviceCallback.userdata1 = this;
    deviceCallback.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* self,
                                 void*) {
      auto* validator = static_cast<Validator*>(self);
      if (status == WGPURequestDeviceStatus_Success) validator->device_ = device;
      else validator->failure_ = "no device: " + toString(message);
    };
    // A refusal has already been recorded by the callback; this covers a wait that ended without
    // one.
    if (!waitFor(instance_, wgpuAdapterRequestDevice(adapter_, &deviceDescriptor, deviceCallback)) && failure_.empty())
      failure_ = "no device";
  }

  std::string firstError(WGPUShaderModule module) {
    if (!module) return "shader module creation failed";
    std::string report;
    WGPUCompilationInfoCallbackInfo callback = WGPU_COMPILATION_INFO_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.userdata1 = &report;
    callback.callback = [](WGPUCompilationInfoRequestStatus status, WGPUCompilationInfo const* info, void* out, void*) {
      auto* text = static_cast<std::string*>(out);
      if (status != WGPUCompilationInfoRequestStatus_Success || !info) return;
      for (size_t i = 0; i < info->messageCount; ++i) {
        const WGPUCompilationMessage& message = info->messages[i];
        if (message.type != WGPUCompilationMessageType_Error) continue;
        // Two 64-bit numbers need at most 20 digits each, so with punctuation and terminator 44
        // bytes suffice.
        char position[64];
        std::snprintf(position, sizeof position, "%llu:%llu: ", static_cast<unsigned long long>(message.lineNum),
                      static_cast<unsigned long long>(message.linePos));
        *text = position + toString(message.message);
        return;
      }
    };
    waitFor(instance_, wgpuShaderModuleGetCompilationInfo(module, callback));
    return report;
  }

  std::string popScope() {
    std::string report;
    WGPUPopErrorScopeCallbackInfo callback = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.userdata1 = &report;
    callback.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message, void* out, void*) {
      if (type != WGPUErrorType_NoError) *static_cast<std::string*>(out) = toString(message);
    };
    waitFor(instance_, wgpuDevicePopErrorScope(device_, callback));
    return report;
  }

  std::mutex mutex_;
  WGPUInstance instance_ = nullptr;
  WGPUAdapter adapter_ = nullptr;
  // Set last, so a non-null device means that opening went through.
  WGPUDevice device_ = nullptr;
  std::string failure_;
};

// The static is built by the first caller; others arriving meanwhile block until open() has
// finished.
Validator& processValidator() {
  static Validator validator;
  return validator;
}

}  // namespace

WgslValidation validateWgsl(std::string_view text) { return processValidator().check(text); }

}  // namespace tarvo::metalmsl

// Returns 1 for valid text and 0 otherwise. The report buffer is written only on failure and may
// be null.
extern "C" int32_t tarvo_validate_wgsl(const char* text, int32_t length, char* report, int32_t capacity) {
  // A negative length counts as empty text.
  auto outcome = tarvo::metalmsl::validateWgsl(std::string_view(text, length > 0 ? static_cast<size_t>(length) : 0));
  if (outcome.valid) return 1;
  // Cuts the report to fit and terminates it: a capacity of 8 holds seven characters and the zero.
  if (report && capacity > 0) std::snprintf(report, static_cast<size_t>(capacity), "%s", outcome.report.c_str());
  return 0;
}
