// The provider record: the module's 102 WebGPU imports by host name and signature, its hooks and
// the prefixes it claims.
#include "canvas_kit.h"
#include "slot_imports.h"

#include "aot/host/host_failure.h"
#include "aot/host/trap_guard.h"

#include <string>

namespace tarvo::webgpu::ck {
namespace {

// The outermost frame of every import: a failure below becomes the script exception that ends the
// module's running export call.
template <auto Body>
struct Import;
template <typename Result, typename... Args, Result (*Body)(Gpu&, Args...)>
struct Import<Body> {
  static Result call(void* binding, Args... args) {
    JSContextRef context;
    JSValueRef value;
    try {
      return Body(*static_cast<Gpu*>(binding), args...);
    } catch (const tarvo_aot::HostFailure& failure) {
      context = failure.context;
      value = failure.value;
    }
    // Outside the handler: the unwind to the guard must not skip the exception's own cleanup.
    tarvo_aot::throwIntoWasm(context, value);
  }
};

template <auto Body>
tarvo_aot::NativeImportEntry entry(const char* hostName, const char* signature) {
  return {hostName, signature, reinterpret_cast<wasm_rt_function_ptr_t>(&Import<Body>::call)};
}

template <const char* Name, typename Result, typename... Args>
Result notServedYet(Gpu& gpu, Args...) {
  throwCanvasKitError(gpu, std::string(Name) + " is not served natively yet");
}

// Names of the imports whose native bodies come with the device, buffer, texture, binding,
// pipeline and encoder imports; until then a call fails with a clear error.
constexpr char k_wgpuDeviceCreateBuffer[] = "_wgpuDeviceCreateBuffer";
constexpr char k_wgpuDeviceCreateTexture[] = "_wgpuDeviceCreateTexture";
constexpr char k_wgpuDeviceCreateSampler[] = "_wgpuDeviceCreateSampler";
constexpr char k_wgpuDeviceCreateBindGroupLayout[] = "_wgpuDeviceCreateBindGroupLayout";
constexpr char k_wgpuDeviceCreatePipelineLayout[] = "_wgpuDeviceCreatePipelineLayout";
constexpr char k_wgpuDeviceCreateBindGroup[] = "_wgpuDeviceCreateBindGroup";
constexpr char k_wgpuDeviceCreateShaderModule[] = "_wgpuDeviceCreateShaderModule";
constexpr char k_wgpuDeviceCreateRenderPipeline[] = "_wgpuDeviceCreateRenderPipeline";
constexpr char k_wgpuDeviceCreateRenderPipelineAsync[] = "_wgpuDeviceCreateRenderPipelineAsync";
constexpr char k_wgpuDeviceCreateComputePipeline[] = "_wgpuDeviceCreateComputePipeline";
constexpr char k_wgpuDeviceCreateCommandEncoder[] = "_wgpuDeviceCreateCommandEncoder";
constexpr char k_wgpuDeviceCreateQuerySet[] = "_wgpuDeviceCreateQuerySet";
constexpr char k_wgpuDeviceGetLimits[] = "_wgpuDeviceGetLimits";
constexpr char k_wgpuDeviceHasFeature[] = "_wgpuDeviceHasFeature";
constexpr char k_wgpuDevicePushErrorScope[] = "_wgpuDevicePushErrorScope";
constexpr char k_wgpuDevicePopErrorScope[] = "_wgpuDevicePopErrorScope";
constexpr char k_wgpuQueueSubmit[] = "_wgpuQueueSubmit";
constexpr char k_wgpuQueueWriteBuffer[] = "_wgpuQueueWriteBuffer";
constexpr char k_wgpuQueueOnSubmittedWorkDone[] = "_wgpuQueueOnSubmittedWorkDone";
constexpr char k_wgpuBufferMapAsync[] = "_wgpuBufferMapAsync";
constexpr char k_wgpuBufferGetMappedRange[] = "_wgpuBufferGetMappedRange";
constexpr char k_wgpuBufferGetConstMappedRange[] = "_wgpuBufferGetConstMappedRange";
constexpr char k_wgpuBufferUnmap[] = "_wgpuBufferUnmap";
constexpr char k_wgpuBufferDestroy[] = "_wgpuBufferDestroy";
constexpr char k_wgpuBufferGetMapState[] = "_wgpuBufferGetMapState";
constexpr char k_wgpuBufferGetSize[] = "_wgpuBufferGetSize";
constexpr char k_wgpuBufferGetUsage[] = "_wgpuBufferGetUsage";
constexpr char k_wgpuBufferSetLabel[] = "_wgpuBufferSetLabel";
constexpr char k_wgpuTextureCreateView[] = "_wgpuTextureCreateView";
constexpr char k_wgpuTextureDestroy[] = "_wgpuTextureDestroy";
constexpr char k_wgpuTextureGetFormat[] = "_wgpuTextureGetFormat";
constexpr char k_wgpuTextureGetWidth[] = "_wgpuTextureGetWidth";
constexpr char k_wgpuTextureGetHeight[] = "_wgpuTextureGetHeight";
constexpr char k_wgpuTextureGetMipLevelCount[] = "_wgpuTextureGetMipLevelCount";
constexpr char k_wgpuTextureGetSampleCount[] = "_wgpuTextureGetSampleCount";
constexpr char k_wgpuTextureGetUsage[] = "_wgpuTextureGetUsage";
constexpr char k_wgpuTextureSetLabel[] = "_wgpuTextureSetLabel";
constexpr char k_wgpuTextureViewSetLabel[] = "_wgpuTextureViewSetLabel";
constexpr char k_wgpuCommandEncoderBeginRenderPass[] = "_wgpuCommandEncoderBeginRenderPass";
constexpr char k_wgpuCommandEncoderBeginComputePass[] = "_wgpuCommandEncoderBeginComputePass";
constexpr char k_wgpuCommandEncoderClearBuffer[] = "_wgpuCommandEncoderClearBuffer";
constexpr char k_wgpuCommandEncoderCopyBufferToBuffer[] = "_wgpuCommandEncoderCopyBufferToBuffer";
constexpr char k_wgpuCommandEncoderCopyBufferToTexture[] = "_wgpuCommandEncoderCopyBufferToTexture";
constexpr char k_wgpuCommandEncoderCopyTextureToBuffer[] = "_wgpuCommandEncoderCopyTextureToBuffer";
constexpr char k_wgpuCommandEncoderCopyTextureToTexture[] = "_wgpuCommandEncoderCopyTextureToTexture";
constexpr char k_wgpuCommandEncoderFinish[] = "_wgpuCommandEncoderFinish";
constexpr char k_wgpuCommandEncoderResolveQuerySet[] = "_wgpuCommandEncoderResolveQuerySet";
constexpr char k_wgpuCommandEncoderWriteTimestamp[] = "_wgpuCommandEncoderWriteTimestamp";
constexpr char k_wgpuRenderPassEncoderSetBindGroup[] = "_wgpuRenderPassEncoderSetBindGroup";
constexpr char k_wgpuRenderPassEncoderSetPipeline[] = "_wgpuRenderPassEncoderSetPipeline";
constexpr char k_wgpuRenderPassEncoderSetVertexBuffer[] = "_wgpuRenderPassEncoderSetVertexBuffer";
constexpr char k_wgpuRenderPassEncoderSetIndexBuffer[] = "_wgpuRenderPassEncoderSetIndexBuffer";
constexpr char k_wgpuRenderPassEncoderSetScissorRect[] = "_wgpuRenderPassEncoderSetScissorRect";
constexpr char k_wgpuRenderPassEncoderSetViewport[] = "_wgpuRenderPassEncoderSetViewport";
constexpr char k_wgpuRenderPassEncoderSetBlendConstant[] = "_wgpuRenderPassEncoderSetBlendConstant";
constexpr char k_wgpuRenderPassEncoderDraw[] = "_wgpuRenderPassEncoderDraw";
constexpr char k_wgpuRenderPassEncoderDrawIndexed[] = "_wgpuRenderPassEncoderDrawIndexed";
constexpr char k_wgpuRenderPassEncoderDrawIndirect[] = "_wgpuRenderPassEncoderDrawIndirect";
constexpr char k_wgpuRenderPassEncoderDrawIndexedIndirect[] = "_wgpuRenderPassEncoderDrawIndexedIndirect";
constexpr char k_wgpuRenderPassEncoderEnd[] = "_wgpuRenderPassEncoderEnd";
constexpr char k_wgpuComputePassEncoderSetBindGroup[] = "_wgpuComputePassEncoderSetBindGroup";
constexpr char k_wgpuComputePassEncoderSetPipeline[] = "_wgpuComputePassEncoderSetPipeline";
constexpr char k_wgpuComputePassEncoderDispatchWorkgroups[] = "_wgpuComputePassEncoderDispatchWorkgroups";
constexpr char k_wgpuComputePassEncoderDispatchWorkgroupsIndirect[] = "_wgpuComputePassEncoderDispatchWorkgroupsIndirect";
constexpr char k_wgpuComputePassEncoderEnd[] = "_wgpuComputePassEncoderEnd";
constexpr char k_wgpuRenderPipelineGetBindGroupLayout[] = "_wgpuRenderPipelineGetBindGroupLayout";

}  // namespace

const tarvo_aot::NativeImportProvider& canvasKitWebGpuImports() {
  static const tarvo_aot::NativeImportProvider provider = [] {
    tarvo_aot::NativeImportProvider record;
    record.entries = {
      entry<&importDevice>("_emscripten_webgpu_import_device", "i:i"),
      entry<&importQueue>("_emscripten_webgpu_import_queue", "i:i"),
      entry<&importTexture>("_emscripten_webgpu_import_texture", "i:i"),
      entry<&importTextureView>("_emscripten_webgpu_import_texture_view", "i:i"),
      entry<&exportDevice>("_emscripten_webgpu_export_device", "i:i"),
      entry<&exportQueue>("_emscripten_webgpu_export_queue", "i:i"),
      entry<&releaseJsHandle>("_emscripten_webgpu_release_js_handle", "i:"),
      entry<&notServedYet<k_wgpuDeviceCreateBuffer, uint32_t, uint32_t>>("_wgpuDeviceCreateBuffer", "ii:i"),
      entry<&notServedYet<k_wgpuDeviceCreateTexture, uint32_t, uint32_t>>("_wgpuDeviceCreateTexture", "ii:i"),
      entry<&notServedYet<k_wgpuDeviceCreateSampler, uint32_t, uint32_t>>("_wgpuDeviceCreateSampler", "ii:i"),
      entry<&notServedYet<k_wgpuDeviceCreateBindGroupLayout, uint32_t, uint32_t>>("_wgpuDeviceCreateBindGroupLayout", "ii:i"),
      entry<&notServedYet<k_wgpuDeviceCreatePipelineLayout, uint32_t, uint32_t>>("_wgpuDeviceCreatePipelineLayout", "ii:i"),
      entry<&notServedYet<k_wgpuDeviceCreateBindGroup, uint32_t, uint32_t>>("_wgpuDeviceCreateBindGroup", "ii:i"),
      entry<&notServedYet<k_wgpuDeviceCreateShaderModule, uint32_t, uint32_t>>("_wgpuDeviceCreateShaderModule", "ii:i"),
      entry<&notServedYet<k_wgpuDeviceCreateRenderPipeline, uint32_t, uint32_t>>("_wgpuDeviceCreateRenderPipeline", "ii:i"),
      entry<&notServedYet<k_wgpuDeviceCreateRenderPipelineAsync, void, uint32_t, uint32_t, uint32_t>>("_wgpuDeviceCreateRenderPipelineAsync", "iiii:"),
      entry<&notServedYet<k_wgpuDeviceCreateComputePipeline, uint32_t, uint32_t>>("_wgpuDeviceCreateComputePipeline", "ii:i"),
      entry<&notServedYet<k_wgpuDeviceCreateCommandEncoder, uint32_t, uint32_t>>("_wgpuDeviceCreateCommandEncoder", "ii:i"),
      entry<&notServedYet<k_wgpuDeviceCreateQuerySet, uint32_t, uint32_t>>("_wgpuDeviceCreateQuerySet", "ii:i"),
      entry<&notServedYet<k_wgpuDeviceGetLimits, uint32_t, uint32_t>>("_wgpuDeviceGetLimits", "ii:i"),
      entry<&notServedYet<k_wgpuDeviceHasFeature, uint32_t, uint32_t>>("_wgpuDeviceHasFeature", "ii:i"),
      entry<&notServedYet<k_wgpuDevicePushErrorScope, void, uint32_t>>("_wgpuDevicePushErrorScope", "ii:"),
      entry<&notServedYet<k_wgpuDevicePopErrorScope, void, uint32_t, uint32_t>>("_wgpuDevicePopErrorScope", "iii:"),
      entry<&referenceImport<GpuKind::device>>("_wgpuDeviceReference", "i:"),
      entry<&releaseImport<GpuKind::device>>("_wgpuDeviceRelease", "i:"),
      entry<&notServedYet<k_wgpuQueueSubmit, void, uint32_t, uint32_t>>("_wgpuQueueSubmit", "iii:"),
      entry<&notServedYet<k_wgpuQueueWriteBuffer, void, uint32_t, uint64_t, uint32_t, uint32_t>>("_wgpuQueueWriteBuffer", "iiIii:"),
      entry<&notServedYet<k_wgpuQueueOnSubmittedWorkDone, void, uint32_t, uint32_t>>("_wgpuQueueOnSubmittedWorkDone", "iii:"),
      entry<&referenceImport<GpuKind::queue>>("_wgpuQueueReference", "i:"),
      entry<&releaseImport<GpuKind::queue>>("_wgpuQueueRelease", "i:"),
      entry<&notServedYet<k_wgpuBufferMapAsync, void, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>>("_wgpuBufferMapAsync", "iiiiii:"),
      entry<&notServedYet<k_wgpuBufferGetMappedRange, uint32_t, uint32_t, uint32_t>>("_wgpuBufferGetMappedRange", "iii:i"),
      entry<&notServedYet<k_wgpuBufferGetConstMappedRange, uint32_t, uint32_t, uint32_t>>("_wgpuBufferGetConstMappedRange", "iii:i"),
      entry<&notServedYet<k_wgpuBufferUnmap, void>>("_wgpuBufferUnmap", "i:"),
      entry<&notServedYet<k_wgpuBufferDestroy, void>>("_wgpuBufferDestroy", "i:"),
      entry<&notServedYet<k_wgpuBufferGetMapState, uint32_t>>("_wgpuBufferGetMapState", "i:i"),
      entry<&notServedYet<k_wgpuBufferGetSize, uint64_t>>("_wgpuBufferGetSize", "i:I"),
      entry<&notServedYet<k_wgpuBufferGetUsage, uint32_t>>("_wgpuBufferGetUsage", "i:i"),
      entry<&notServedYet<k_wgpuBufferSetLabel, void, uint32_t>>("_wgpuBufferSetLabel", "ii:"),
      entry<&referenceImport<GpuKind::buffer>>("_wgpuBufferReference", "i:"),
      entry<&releaseImport<GpuKind::buffer>>("_wgpuBufferRelease", "i:"),
      entry<&notServedYet<k_wgpuTextureCreateView, uint32_t, uint32_t>>("_wgpuTextureCreateView", "ii:i"),
      entry<&notServedYet<k_wgpuTextureDestroy, void>>("_wgpuTextureDestroy", "i:"),
      entry<&notServedYet<k_wgpuTextureGetFormat, uint32_t>>("_wgpuTextureGetFormat", "i:i"),
      entry<&notServedYet<k_wgpuTextureGetWidth, uint32_t>>("_wgpuTextureGetWidth", "i:i"),
      entry<&notServedYet<k_wgpuTextureGetHeight, uint32_t>>("_wgpuTextureGetHeight", "i:i"),
      entry<&notServedYet<k_wgpuTextureGetMipLevelCount, uint32_t>>("_wgpuTextureGetMipLevelCount", "i:i"),
      entry<&notServedYet<k_wgpuTextureGetSampleCount, uint32_t>>("_wgpuTextureGetSampleCount", "i:i"),
      entry<&notServedYet<k_wgpuTextureGetUsage, uint32_t>>("_wgpuTextureGetUsage", "i:i"),
      entry<&notServedYet<k_wgpuTextureSetLabel, void, uint32_t>>("_wgpuTextureSetLabel", "ii:"),
      entry<&referenceImport<GpuKind::texture>>("_wgpuTextureReference", "i:"),
      entry<&releaseImport<GpuKind::texture>>("_wgpuTextureRelease", "i:"),
      entry<&notServedYet<k_wgpuTextureViewSetLabel, void, uint32_t>>("_wgpuTextureViewSetLabel", "ii:"),
      entry<&referenceImport<GpuKind::textureView>>("_wgpuTextureViewReference", "i:"),
      entry<&releaseImport<GpuKind::textureView>>("_wgpuTextureViewRelease", "i:"),
      entry<&notServedYet<k_wgpuCommandEncoderBeginRenderPass, uint32_t, uint32_t>>("_wgpuCommandEncoderBeginRenderPass", "ii:i"),
      entry<&notServedYet<k_wgpuCommandEncoderBeginComputePass, uint32_t, uint32_t>>("_wgpuCommandEncoderBeginComputePass", "ii:i"),
      entry<&notServedYet<k_wgpuCommandEncoderClearBuffer, void, uint32_t, uint64_t, uint64_t>>("_wgpuCommandEncoderClearBuffer", "iiII:"),
      entry<&notServedYet<k_wgpuCommandEncoderCopyBufferToBuffer, void, uint32_t, uint64_t, uint32_t, uint64_t, uint64_t>>("_wgpuCommandEncoderCopyBufferToBuffer", "iiIiII:"),
      entry<&notServedYet<k_wgpuCommandEncoderCopyBufferToTexture, void, uint32_t, uint32_t, uint32_t>>("_wgpuCommandEncoderCopyBufferToTexture", "iiii:"),
      entry<&notServedYet<k_wgpuCommandEncoderCopyTextureToBuffer, void, uint32_t, uint32_t, uint32_t>>("_wgpuCommandEncoderCopyTextureToBuffer", "iiii:"),
      entry<&notServedYet<k_wgpuCommandEncoderCopyTextureToTexture, void, uint32_t, uint32_t, uint32_t>>("_wgpuCommandEncoderCopyTextureToTexture", "iiii:"),
      entry<&notServedYet<k_wgpuCommandEncoderFinish, uint32_t, uint32_t>>("_wgpuCommandEncoderFinish", "ii:i"),
      entry<&notServedYet<k_wgpuCommandEncoderResolveQuerySet, void, uint32_t, uint32_t, uint32_t, uint32_t, uint64_t>>("_wgpuCommandEncoderResolveQuerySet", "iiiiiI:"),
      entry<&notServedYet<k_wgpuCommandEncoderWriteTimestamp, void, uint32_t, uint32_t>>("_wgpuCommandEncoderWriteTimestamp", "iii:"),
      entry<&releaseImport<GpuKind::commandEncoder>>("_wgpuCommandEncoderRelease", "i:"),
      entry<&releaseImport<GpuKind::commandBuffer>>("_wgpuCommandBufferRelease", "i:"),
      entry<&notServedYet<k_wgpuRenderPassEncoderSetBindGroup, void, uint32_t, uint32_t, uint32_t, uint32_t>>("_wgpuRenderPassEncoderSetBindGroup", "iiiii:"),
      entry<&notServedYet<k_wgpuRenderPassEncoderSetPipeline, void, uint32_t>>("_wgpuRenderPassEncoderSetPipeline", "ii:"),
      entry<&notServedYet<k_wgpuRenderPassEncoderSetVertexBuffer, void, uint32_t, uint32_t, uint64_t, uint64_t>>("_wgpuRenderPassEncoderSetVertexBuffer", "iiiII:"),
      entry<&notServedYet<k_wgpuRenderPassEncoderSetIndexBuffer, void, uint32_t, uint32_t, uint64_t, uint64_t>>("_wgpuRenderPassEncoderSetIndexBuffer", "iiiII:"),
      entry<&notServedYet<k_wgpuRenderPassEncoderSetScissorRect, void, uint32_t, uint32_t, uint32_t, uint32_t>>("_wgpuRenderPassEncoderSetScissorRect", "iiiii:"),
      entry<&notServedYet<k_wgpuRenderPassEncoderSetViewport, void, float, float, float, float, float, float>>("_wgpuRenderPassEncoderSetViewport", "iffffff:"),
      entry<&notServedYet<k_wgpuRenderPassEncoderSetBlendConstant, void, uint32_t>>("_wgpuRenderPassEncoderSetBlendConstant", "ii:"),
      entry<&notServedYet<k_wgpuRenderPassEncoderDraw, void, uint32_t, uint32_t, uint32_t, uint32_t>>("_wgpuRenderPassEncoderDraw", "iiiii:"),
      entry<&notServedYet<k_wgpuRenderPassEncoderDrawIndexed, void, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>>("_wgpuRenderPassEncoderDrawIndexed", "iiiiii:"),
      entry<&notServedYet<k_wgpuRenderPassEncoderDrawIndirect, void, uint32_t, uint64_t>>("_wgpuRenderPassEncoderDrawIndirect", "iiI:"),
      entry<&notServedYet<k_wgpuRenderPassEncoderDrawIndexedIndirect, void, uint32_t, uint64_t>>("_wgpuRenderPassEncoderDrawIndexedIndirect", "iiI:"),
      entry<&notServedYet<k_wgpuRenderPassEncoderEnd, void>>("_wgpuRenderPassEncoderEnd", "i:"),
      entry<&referenceImport<GpuKind::renderPass>>("_wgpuRenderPassEncoderReference", "i:"),
      entry<&releaseImport<GpuKind::renderPass>>("_wgpuRenderPassEncoderRelease", "i:"),
      entry<&notServedYet<k_wgpuComputePassEncoderSetBindGroup, void, uint32_t, uint32_t, uint32_t, uint32_t>>("_wgpuComputePassEncoderSetBindGroup", "iiiii:"),
      entry<&notServedYet<k_wgpuComputePassEncoderSetPipeline, void, uint32_t>>("_wgpuComputePassEncoderSetPipeline", "ii:"),
      entry<&notServedYet<k_wgpuComputePassEncoderDispatchWorkgroups, void, uint32_t, uint32_t, uint32_t>>("_wgpuComputePassEncoderDispatchWorkgroups", "iiii:"),
      entry<&notServedYet<k_wgpuComputePassEncoderDispatchWorkgroupsIndirect, void, uint32_t, uint64_t>>("_wgpuComputePassEncoderDispatchWorkgroupsIndirect", "iiI:"),
      entry<&notServedYet<k_wgpuComputePassEncoderEnd, void>>("_wgpuComputePassEncoderEnd", "i:"),
      entry<&releaseImport<GpuKind::computePass>>("_wgpuComputePassEncoderRelease", "i:"),
      entry<&releaseImport<GpuKind::computePipeline>>("_wgpuComputePipelineRelease", "i:"),
      entry<&notServedYet<k_wgpuRenderPipelineGetBindGroupLayout, uint32_t, uint32_t>>("_wgpuRenderPipelineGetBindGroupLayout", "ii:i"),
      entry<&referenceImport<GpuKind::renderPipeline>>("_wgpuRenderPipelineReference", "i:"),
      entry<&releaseImport<GpuKind::renderPipeline>>("_wgpuRenderPipelineRelease", "i:"),
      entry<&releaseImport<GpuKind::pipelineLayout>>("_wgpuPipelineLayoutRelease", "i:"),
      entry<&referenceImport<GpuKind::bindGroup>>("_wgpuBindGroupReference", "i:"),
      entry<&releaseImport<GpuKind::bindGroup>>("_wgpuBindGroupRelease", "i:"),
      entry<&referenceImport<GpuKind::bindGroupLayout>>("_wgpuBindGroupLayoutReference", "i:"),
      entry<&releaseImport<GpuKind::bindGroupLayout>>("_wgpuBindGroupLayoutRelease", "i:"),
      entry<&referenceImport<GpuKind::sampler>>("_wgpuSamplerReference", "i:"),
      entry<&releaseImport<GpuKind::sampler>>("_wgpuSamplerRelease", "i:"),
      entry<&referenceImport<GpuKind::shaderModule>>("_wgpuShaderModuleReference", "i:"),
      entry<&releaseImport<GpuKind::shaderModule>>("_wgpuShaderModuleRelease", "i:"),
      entry<&referenceImport<GpuKind::querySet>>("_wgpuQuerySetReference", "i:"),
      entry<&releaseImport<GpuKind::querySet>>("_wgpuQuerySetRelease", "i:"),
    };
    record.bind = bindCanvasKitInstance;
    record.check = checkCanvasKitExports;
    record.release = releaseCanvasKitInstance;
    record.claimedPrefixes = {"_wgpu", "_emscripten_webgpu_"};
    return record;
  }();
  return provider;
}

}  // namespace tarvo::webgpu::ck
