// Adapter and device requests, and the script objects their answers become.
#include "completions.h"
#include "gpu_wait.h"
#include "device_events.h"
#include "gpu_internal.h"
#include "js/Error.h"

#include "tarvo/webgpu/blob_cache.h"
#include "tarvo/webgpu/enum_tables.h"
#include "tarvo/webgpu/script_values.h"
#include "tarvo/webgpu/webgpu_log.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace tarvo::webgpu {
namespace {

// Collects the names in a script array and passes it to the realm's Set constructor. If Set is not
// an object, or constructing it fails, a plain empty object is returned, so the caller has an
// object to store in either case.
JSObjectRef makeFeatureSet(JSContextRef ctx, const std::vector<std::string_view>& names) {
  std::vector<JSValueRef> values;
  for (std::string_view name : names) {
    // Names after the 64th are left out without an error.
    if (values.size() == 64) break;
    values.push_back(makeScriptString(ctx, name));
  }
  JSValueRef array = JSObjectMakeArray(ctx, values.size(), values.data(), nullptr);
  JSObjectRef setConstructor = asObject(ctx, member(ctx, JSContextGetGlobalObject(ctx), "Set"));
  if (!setConstructor) return JSObjectMake(ctx, nullptr, nullptr);
  JSObjectRef set = JSObjectCallAsConstructor(ctx, setConstructor, 1, &array, nullptr);
  return set ? set : JSObjectMake(ctx, nullptr, nullptr);
}

// The predicate lets adapters and devices share one loop, each asking Dawn with its own call.
// Since the loop runs over featureTable, a feature that Dawn reports but the table lacks never
// reaches scripts.
template <typename HasFeature>
JSObjectRef featuresOf(JSContextRef ctx, HasFeature has) {
  std::vector<std::string_view> names;
  for (const FeatureRow& row : featureTable)
    if (has(row.value)) names.push_back(row.name);
  return makeFeatureSet(ctx, names);
}

JSObjectRef makeLimits(JSContextRef ctx, const WGPULimits& limits) {
  JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
  auto put = [&](const char* name, double value) { setMember(ctx, object, name, JSValueMakeNumber(ctx, value)); };
  put("maxTextureDimension1D", limits.maxTextureDimension1D);
  put("maxTextureDimension2D", limits.maxTextureDimension2D);
  put("maxTextureDimension3D", limits.maxTextureDimension3D);
  put("maxTextureArrayLayers", limits.maxTextureArrayLayers);
  put("maxBindGroups", limits.maxBindGroups);
  put("maxBindGroupsPlusVertexBuffers", limits.maxBindGroupsPlusVertexBuffers);
  put("maxBindingsPerBindGroup", limits.maxBindingsPerBindGroup);
  put("maxDynamicUniformBuffersPerPipelineLayout", limits.maxDynamicUniformBuffersPerPipelineLayout);
  put("maxDynamicStorageBuffersPerPipelineLayout", limits.maxDynamicStorageBuffersPerPipelineLayout);
  put("maxSampledTexturesPerShaderStage", limits.maxSampledTexturesPerShaderStage);
  put("maxSamplersPerShaderStage", limits.maxSamplersPerShaderStage);
  put("maxStorageBuffersPerShaderStage", limits.maxStorageBuffersPerShaderStage);
  put("maxStorageTexturesPerShaderStage", limits.maxStorageTexturesPerShaderStage);
  put("maxUniformBuffersPerShaderStage", limits.maxUniformBuffersPerShaderStage);
  // The 64-bit limits are cast because script numbers are doubles, which are exact up to 2^53. The
  // 32-bit limits fit without loss.
  put("maxUniformBufferBindingSize", static_cast<double>(limits.maxUniformBufferBindingSize));
  put("maxStorageBufferBindingSize", static_cast<double>(limits.maxStorageBufferBindingSize));
  put("minUniformBufferOffsetAlignment", limits.minUniformBufferOffsetAlignment);
  put("minStorageBufferOffsetAlignment", limits.minStorageBufferOffsetAlignment);
  put("maxVertexBuffers", limits.maxVertexBuffers);
  put("maxBufferSize", static_cast<double>(limits.maxBufferSize));
  put("maxVertexAttributes", limits.maxVertexAttributes);
  put("maxVertexBufferArrayStride", limits.maxVertexBufferArrayStride);
  put("maxInterStageShaderVariables", limits.maxInterStageShaderVariables);
  put("maxColorAttachments", limits.maxColorAttachments);
  put("maxColorAttachmentBytesPerSample", limits.maxColorAttachmentBytesPerSample);
  put("maxComputeWorkgroupStorageSize", limits.maxComputeWorkgroupStorageSize);
  put("maxComputeInvocationsPerWorkgroup", limits.maxComputeInvocationsPerWorkgroup);
  put("maxComputeWorkgroupSizeX", limits.maxComputeWorkgroupSizeX);
  put("maxComputeWorkgroupSizeY", limits.maxComputeWorkgroupSizeY);
  put("maxComputeWorkgroupSizeZ", limits.maxComputeWorkgroupSizeZ);
  put("maxComputeWorkgroupsPerDimension", limits.maxComputeWorkgroupsPerDimension);
  return object;
}

// WGPU_LIMITS_INIT presets every member to Dawn's undefined marker before a query.
WGPULimits presetLimits() { return WGPU_LIMITS_INIT; }

// Runs from the completion sink, not inside Dawn's callback, because it creates script objects.
// Each failure resolves the promise with null instead of rejecting it; success resolves it with an
// object carrying features, limits and info.
void requestAdapterCompleted(GpuPromiseId promise, WGPURequestAdapterStatus status, AdapterHandle adapter,
                             const std::string& message) {
  JSContextRef ctx = webGpuThreadState().context;
  // With the context gone or the promise no longer pending there is nobody to answer, and the
  // adapter reference is released with the parameter.
  if (!ctx || !isGpuPromisePending(promise)) return;
  if (status != WGPURequestAdapterStatus_Success || !adapter) {
    // Scripts only see null; the reason goes to the log, since without Vulkan nothing GPU works.
    logWebGpu("no Vulkan adapter (status " + std::to_string(status) + "): " + message);
    settleGpuPromise(promise, true, JSValueMakeNull(ctx));
    return;
  }
  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  wgpuAdapterGetInfo(adapter.get(), &info);
  // Dawn falls back to its Null backend when the Vulkan driver is unusable; that adapter
  // computes nothing, so it is refused loudly rather than handed to scripts.
  if (info.backendType != WGPUBackendType_Vulkan) {
    logWebGpu("the adapter is not a Vulkan adapter (backend " + std::to_string(info.backendType) + ", device \"" +
              copyDawnMessage(info.device) + "\"); check the Vulkan driver (VK_ICD_FILENAMES)");
    // Dawn allocated the strings in info, so each path after wgpuAdapterGetInfo frees them once,
    // and only after the last use: here the log line above still needs the device name.
    wgpuAdapterInfoFreeMembers(info);
    settleGpuPromise(promise, true, JSValueMakeNull(ctx));
    return;
  }

  // Taken before the move below empties the handle. The record then owns the reference, so the raw
  // pointer stays usable for the queries that follow.
  WGPUAdapter raw = adapter.get();
  auto record = std::make_unique<GpuObject>(GpuKind::adapter);
  record->adapter = std::move(adapter);
  JSObjectRef object = wrapGpuObject(ctx, std::move(record));

  setMember(ctx, object, "features",
            featuresOf(ctx, [raw](WGPUFeatureName feature) { return wgpuAdapterHasFeature(raw, feature); }));
  WGPULimits limits = presetLimits();
  wgpuAdapterGetLimits(raw, &limits);
  setMember(ctx, object, "limits", makeLimits(ctx, limits));
  JSObjectRef infoObject = JSObjectMake(ctx, nullptr, nullptr);
  setMember(ctx, infoObject, "vendor", makeScriptString(ctx, copyDawnMessage(info.vendor)));
  setMember(ctx, infoObject, "architecture", makeScriptString(ctx, copyDawnMessage(info.architecture)));
  setMember(ctx, infoObject, "description", makeScriptString(ctx, copyDawnMessage(info.description)));
  // Freed only now, because the three script strings above are made from these members.
  wgpuAdapterInfoFreeMembers(info);
  setMember(ctx, object, "info", infoObject);
  // Settled last, so scripts receive the object with all its properties in place.
  settleGpuPromise(promise, true, object);
}

// Travels through Dawn as the callback's userdata. The sink is copied in because the callback may
// run on another thread, where this realm's thread state can't be looked up.
struct AdapterRequestData {
  GpuPromiseId promise;
  CompletionSink sink;
};

// What a device answer carries to the realm thread; whatever it still owns when the block is
// dropped (the prepared record, the device reference) is released with it, once.
struct DeviceAnswer {
  GpuPromiseId promise;
  WGPURequestDeviceStatus status;
  std::string message;
  DeviceHandle device;
  // Prepared by requestDevice before the device exists, and empty once requestDeviceCompleted has
  // moved it into the script object.
  std::unique_ptr<GpuObject> record;
};

// Holds what must outlive requestDevice until Dawn answers: the record, whose events the device
// descriptor was tied to, and a reference that keeps the adapter alive.
struct DeviceRequestData {
  GpuPromiseId promise;
  CompletionSink sink;
  std::unique_ptr<GpuObject> record;
  AdapterHandle adapter;
};

// Turns the answer into the script's device: the handle goes into the prepared record, the record
// into a wrapper, and then listeners, queue, lost promise, features and limits are attached before
// the promise resolves. Unlike an adapter request, a failure here rejects, with Dawn's message as
// the error.
void requestDeviceCompleted(DeviceAnswer& answer) {
  WebGpuThreadState& state = webGpuThreadState();
  JSContextRef ctx = state.context;
  if (!ctx || !isGpuPromisePending(answer.promise)) return;
  if (answer.status != WGPURequestDeviceStatus_Success || !answer.device) {
    // The unused record goes before the promise is rejected, rather than whenever the last copy of
    // the answer is dropped.
    answer.record.reset();
    settleGpuPromise(answer.promise, false, makeScriptError(ctx, answer.message));
    return;
  }
  WGPUDevice raw = answer.device.get();
  // The pointer and this reference are taken before the moves. Moving the unique_ptr hands over
  // ownership without relocating the object, so the reference stays valid while the wrapper owns
  // the record.
  GpuObject& record = *answer.record;
  record.device = std::move(answer.device);
  std::shared_ptr<DeviceEvents> events = record.events;
  JSObjectRef device = wrapGpuObject(ctx, std::move(answer.record));

  JSObjectRef listeners = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
  // The record and the events point at the same array, so a listener added through one is seen
  // through the other. Replacing the array on one side only would split them.
  record.errorListeners = listeners;
  events->listeners = listeners;
  // Pointers held in C++ structures do not keep script values alive, so both are protected from
  // the collector. Each protected value is also entered in the thread state, which therefore knows
  // what is being held; a protect without that entry would go untracked.
  for (JSValueRef kept : {static_cast<JSValueRef>(device), static_cast<JSValueRef>(listeners)}) {
    JSValueProtect(ctx, kept);
    state.protectedValues.push_back(kept);
  }

  auto queueRecord = std::make_unique<GpuObject>(GpuKind::queue);
  // wgpuDeviceGetQueue returns a reference the caller owns, so it is adopted. The device pointer
  // is only borrowed, so the queue's record takes a further reference with share.
  queueRecord->queue = QueueHandle::adopt(wgpuDeviceGetQueue(raw));
  queueRecord->device = DeviceHandle::share(raw);
  setMember(ctx, device, "queue", wrapGpuObject(ctx, std::move(queueRecord)));

  // This second promise is still pending when the device is handed out. Its id goes to the events
  // object, so that a later loss can be matched to it.
  NewGpuPromise lost = newGpuPromise(ctx);
  events->lostPromise = lost.id;
  setMember(ctx, device, "lost", lost.promise);

  setMember(ctx, device, "features",
            featuresOf(ctx, [raw](WGPUFeatureName feature) { return wgpuDeviceHasFeature(raw, feature); }));
  WGPULimits limits = presetLimits();
  wgpuDeviceGetLimits(raw, &limits);
  setMember(ctx, device, "limits", makeLimits(ctx, limits));
  settleGpuPromise(answer.promise, true, device);
}

}  // namespace

// Returns a promise in every case; without a Dawn instance it is already resolved with null.
// Otherwise the answer travels from Dawn's callback through the sink to requestAdapterCompleted.
JSObjectRef requestAdapter(JSContextRef ctx) {
  WebGpuThreadState& state = webGpuThreadState();
  NewGpuPromise result = newGpuPromise(ctx);
  if (!state.instance) {
    settleGpuPromise(result.id, true, JSValueMakeNull(ctx));
    return result.promise;
  }
  WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  options.powerPreference = WGPUPowerPreference_HighPerformance;
  options.forceFallbackAdapter = false;
  options.backendType = WGPUBackendType_Vulkan;

  WGPURequestAdapterCallbackInfo callback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  // Spontaneous mode lets Dawn run the callback on whichever thread finishes the work, even before
  // the request call returns. The callback therefore touches no script values and only posts to
  // the sink.
  callback.mode = WGPUCallbackMode_AllowSpontaneous;
  callback.userdata1 = toUserdata(AdapterRequestData{result.id, state.completionSink});
  callback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* userdata,
                         void*) {
    // Takes back the heap block made by toUserdata, so it is freed when the callback ends, whether
    // or not there is a sink.
    std::unique_ptr<AdapterRequestData> data(static_cast<AdapterRequestData*>(userdata));
    // Adopted at once, so the reference is released even if nothing is posted. The shared_ptr lets
    // the closure be copied without copying the handle, which the posted block then moves out.
    auto owned = std::make_shared<AdapterHandle>(AdapterHandle::adopt(adapter));
    // The message is copied into the closure because Dawn's string view is valid only during the
    // callback.
    if (data->sink)
      data->sink([promise = data->promise, status, owned, text = copyDawnMessage(message)] {
        requestAdapterCompleted(promise, status, std::move(*owned), text);
      });
  };
  awaitPromiseFromDawn(result.id, wgpuInstanceRequestAdapter(state.instance.get(), &options, callback));
  return result.promise;
}

// Checks the receiver, gathers the features, prepares the device's record and events, and sends
// the request. Both early refusals reject the promise instead of throwing, and they come before
// the record is made, so there is nothing to undo.
JSObjectRef requestDevice(JSContextRef ctx, GpuObject* adapterRecord, JSValueRef descriptorValue) {
  WebGpuThreadState& state = webGpuThreadState();
  NewGpuPromise result = newGpuPromise(ctx);
  WGPUAdapter adapter = adapterRecord ? adapterRecord->adapter.get() : nullptr;
  if (!adapter) {
    settleGpuPromise(result.id, false, makeScriptError(ctx, "requestDevice: the receiver is not an adapter"));
    return result.promise;
  }

  std::vector<WGPUFeatureName> features;
  JSValueRef required = member(ctx, descriptorValue, "requiredFeatures");
  const SequenceLength sequence = readSequenceLength(ctx, required, "requestDevice: requiredFeatures");
  if (sequence.refusal) {
    settleGpuPromise(result.id, false, js::makeError(ctx, "RangeError", *sequence.refusal));
    return result.promise;
  }
  const uint32_t count = sequence.length;
  // Names are matched against featureTable, and one that isn't found adds nothing, so the request
  // goes on without it.
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = scriptString(ctx, element(ctx, required, i));
    for (const FeatureRow& row : featureTable)
      if (row.name == name) features.push_back(row.value);
  }
  // The sharing features are requested all together or not at all. Dawn refuses a device when a
  // required feature is unsupported, so asking for them without this check could fail the whole
  // request.
  bool sharing = true;
  for (WGPUFeatureName feature : surfaceSharingFeatures) {
    if (!wgpuAdapterHasFeature(adapter, feature)) {
      sharing = false;
      break;
    }
  }
  if (sharing) features.insert(features.end(), surfaceSharingFeatures.begin(), surfaceSharingFeatures.end());
  // The thread that blocks in Dawn's wait for this realm's promises reaches the device beside
  // the realm thread; Dawn's own device lock keeps the two apart. Scripts never see the feature.
  // Without it the realm's promises go back to being looked for on the realm thread.
  if (wgpuAdapterHasFeature(adapter, WGPUFeatureName_ImplicitDeviceSynchronization))
    features.push_back(WGPUFeatureName_ImplicitDeviceSynchronization);
  else state.devicesAllowOtherThreads = false;

  // Made before the request because the device descriptor needs the events object, while the
  // device handle itself is filled in by requestDeviceCompleted.
  auto record = std::make_unique<GpuObject>(GpuKind::device);
  record->completionSink = state.completionSink;
  record->events = std::make_shared<DeviceEvents>(state.completionSink);

  WGPUDawnCacheDeviceDescriptor cache = WGPU_DAWN_CACHE_DEVICE_DESCRIPTOR_INIT;
  cache.isolationKey = WGPUStringView{"", 0};
  // Dawn calls these two to read and write its cached blobs. They find the cache directory
  // themselves, so no userdata is needed.
  cache.loadDataFunction = loadCachedBlob;
  cache.storeDataFunction = storeCachedBlob;
  cache.functionUserdata = nullptr;
  // Static, like the string it points to, so the array is still there however long the toggles
  // descriptor refers to it.
  static const char* const kSkipValidation[] = {"skip_validation"};
  // Declared outside the branch because the cache descriptor's chain may point to it until the
  // request call has returned.
  WGPUDawnTogglesDescriptor toggles = WGPU_DAWN_TOGGLES_DESCRIPTOR_INIT;
  // Only the variable's presence counts: a value of 0 or an empty value turns the toggle on as
  // well.
  if (std::getenv("TARVO_DAWN_SKIP_VALIDATION")) {
    toggles.enabledToggleCount = 1;
    toggles.enabledToggles = kSkipValidation;
    cache.chain.next = &toggles.chain;
  }

  WGPUDeviceDescriptor descriptor = WGPU_DEVICE_DESCRIPTOR_INIT;
  // The chain runs from the device descriptor to the cache and, when the variable is set, on to
  // the toggles.
  descriptor.nextInChain = &cache.chain;
  descriptor.requiredFeatureCount = features.size();
  descriptor.requiredFeatures = features.data();
  // Must come before the record is moved into the callback data below, after which this pointer is
  // empty.
  attachDeviceEvents(descriptor, record->events);

  WGPURequestDeviceCallbackInfo callback = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
  callback.mode = WGPUCallbackMode_AllowSpontaneous;
  callback.userdata1 =
      toUserdata(DeviceRequestData{result.id, state.completionSink, std::move(record), AdapterHandle::share(adapter)});
  callback.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* userdata,
                         void*) {
    // Owns the request data again. The record is moved on into the answer, while the adapter
    // reference ends with this callback.
    std::unique_ptr<DeviceRequestData> data(static_cast<DeviceRequestData*>(userdata));
    auto answer = std::make_shared<DeviceAnswer>(DeviceAnswer{data->promise, status, copyDawnMessage(message),
                                                              DeviceHandle::adopt(device), std::move(data->record)});
    // The closure holds the only lasting reference to the answer, so dropping the block unrun also
    // releases the device and the record.
    if (data->sink) data->sink([answer] { requestDeviceCompleted(*answer); });
  };
  // Called after the record has moved away; the descriptors and the feature vector are locals that
  // last until the call returns.
  awaitPromiseFromDawn(result.id, wgpuAdapterRequestDevice(adapter, &descriptor, callback));
  return result.promise;
}

}  // namespace tarvo::webgpu
