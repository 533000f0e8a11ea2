// The provider record: the module's 102 WebGPU imports by host name and signature, its hooks and
// the prefixes it claims.
#include "canvas_kit.h"
#include "object_imports.h"
#include "slot_imports.h"

#include "aot/host/host_failure.h"
#include "aot/host/trap_guard.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

namespace tarvo::webgpu::ck {
namespace {

// The outermost frame of every import: a failure below becomes the script exception that ends the
// module's running export call.
template <auto Body>
struct Import;
// Matching on the body's own function type yields its result and argument types, so call gets the
// same parameter list with a void pointer in place of Gpu&. The primary template has no
// definition, which means a body whose first parameter is not Gpu& fails to compile instead of
// entering the table.
template <typename Result, typename... Args, Result (*Body)(Gpu&, Args...)>
struct Import<Body> {
  // The binding must be the address of the Gpu object itself, because a cast from a void pointer
  // makes no adjustment. The arguments are plain numbers, so this frame holds nothing that needs a
  // destructor when throwIntoWasm leaves it.
  static Result call(void* binding, Args... args) {
    // Both are left unset on purpose of control flow: the try block either returns or lands in the
    // handler, which fills them, so they are read only after being assigned. They live outside the
    // try block because the script exception is raised after the handler has ended.
    JSContextRef context;
    JSValueRef value;
    try {
      // The same line serves bodies without a result, since C++ lets a void function return a void
      // expression. Only HostFailure is translated below, so a body and its helpers have to report
      // errors with that type for the script to see them.
      return Body(*static_cast<Gpu*>(binding), args...);
    } catch (const tarvo_aot::HostFailure& failure) {
      context = failure.context;
      value = failure.value;
    }
    // Outside the handler: the unwind to the guard must not skip the exception's own cleanup.
    tarvo_aot::throwIntoWasm(context, value);
  }
};

// Maps one parameter or result type to its letter at compile time. An unsupported type stops the
// build at the static_assert, so a new body can't bring in a type the module has no way to pass.
template <typename T>
constexpr char signatureLetter() {
  // The match is exact and allows no conversions: int32_t, bool and enums are all rejected. Bodies
  // therefore declare such values as uint32_t and convert them inside, the way
  // renderPassDrawIndexed does with its base vertex. A 64-bit value is a single letter, not two
  // 32-bit halves.
  if constexpr (std::is_same_v<T, uint32_t>) return 'i';
  else if constexpr (std::is_same_v<T, uint64_t>) return 'I';
  else if constexpr (std::is_same_v<T, float>) return 'f';
  else static_assert(std::is_same_v<T, double>, "an import argument the module cannot pass");
  // Reached only for double, as every other accepted type has returned by now and the rest fail
  // the assertion.
  return 'd';
}

// The signature text a body's own parameter and result types make.
template <typename Result, typename... Args>
std::string signatureOf(Result (*)(Gpu&, Args...)) {
  // The braces build the text from a list of letters, one per argument in order, and an empty list
  // gives an empty text. The leading Gpu& is matched separately and gets no letter. For
  // renderPassSetVertexBuffer, with three 32-bit and two 64-bit arguments, the result is iiiII
  // before the colon.
  std::string text{signatureLetter<Args>()...};
  text += ':';
  // A body without a result ends at the colon, so renderPassEnd gives i: while
  // renderPipelineGetBindGroupLayout, which returns a handle, gives ii:i.
  if constexpr (!std::is_void_v<Result>) text += signatureLetter<Result>();
  return text;
}

// Compares the written signature with the one derived from the body, by content, while the table
// is being built. If renderPassDrawIndirect took its offset as 32 bits, the derived text would
// become iii: and no longer match the iiI: in the table. Changing a body's parameters therefore
// means changing its entry too, and that must agree with what the module declares.
template <auto Body>
tarvo_aot::NativeImportEntry entry(const char* hostName, const char* signature) {
  // The module calls the body with the types its signature names; a body declared otherwise
  // would read its arguments wrongly, so the table refuses to exist.
  if (signatureOf(Body) != signature) {
    // The temporary text behind c_str() lives until the end of this statement, which is long
    // enough for fprintf to print it.
    std::fprintf(stderr, "[webgpu] %s is declared %s but its body takes %s\n", hostName, signature,
                 signatureOf(Body).c_str());
    // This is an abort and not an assert, so a mismatch ends the process in builds with assertions
    // disabled as well.
    std::abort();
  }
  // The cast erases the function's type so that bodies of different shapes fit one table. Calling
  // through the pointer is valid only after casting back to the exact type, and the signature
  // beside it is what tells the caller which type that is.
  return {hostName, signature, reinterpret_cast<wasm_rt_function_ptr_t>(&Import<Body>::call)};
}

}  // namespace

// Returns the same record on every call. The first call builds it, and with it checks every
// entry's signature, so a mismatch shows up then and not when the import is first used.
const tarvo_aot::NativeImportProvider& canvasKitWebGpuImports() {
  // The lambda runs once as the initializer of a local static, which C++ also guarantees when
  // several threads make the first call together. The record is const from then on, so callers can
  // share the reference.
  static const tarvo_aot::NativeImportProvider provider = [] {
    tarvo_aot::NativeImportProvider record;
    // One entry per import: the body, the host name the module uses, and the signature with
    // arguments before the colon and the result after it. In iffffff: the viewport call takes a
    // handle and six floats and returns nothing. Reference and release entries are instances of
    // one template per operation, chosen by kind. Some kinds, such as command encoders, compute
    // passes and pipeline layouts, have a release entry without a reference entry.
    record.entries = {
        entry<&importDevice>("_emscripten_webgpu_import_device", "i:i"),
        entry<&importQueue>("_emscripten_webgpu_import_queue", "i:i"),
        entry<&importTexture>("_emscripten_webgpu_import_texture", "i:i"),
        entry<&importTextureView>("_emscripten_webgpu_import_texture_view", "i:i"),
        entry<&exportDevice>("_emscripten_webgpu_export_device", "i:i"),
        entry<&exportQueue>("_emscripten_webgpu_export_queue", "i:i"),
        entry<&releaseJsHandle>("_emscripten_webgpu_release_js_handle", "i:"),
        entry<&deviceCreateBuffer>("_wgpuDeviceCreateBuffer", "ii:i"),
        entry<&deviceCreateTexture>("_wgpuDeviceCreateTexture", "ii:i"),
        entry<&deviceCreateSampler>("_wgpuDeviceCreateSampler", "ii:i"),
        entry<&deviceCreateBindGroupLayout>("_wgpuDeviceCreateBindGroupLayout", "ii:i"),
        entry<&deviceCreatePipelineLayout>("_wgpuDeviceCreatePipelineLayout", "ii:i"),
        entry<&deviceCreateBindGroup>("_wgpuDeviceCreateBindGroup", "ii:i"),
        entry<&deviceCreateShaderModule>("_wgpuDeviceCreateShaderModule", "ii:i"),
        entry<&deviceCreateRenderPipeline>("_wgpuDeviceCreateRenderPipeline", "ii:i"),
        entry<&deviceCreateRenderPipelineAsync>("_wgpuDeviceCreateRenderPipelineAsync", "iiii:"),
        entry<&deviceCreateComputePipeline>("_wgpuDeviceCreateComputePipeline", "ii:i"),
        entry<&deviceCreateCommandEncoder>("_wgpuDeviceCreateCommandEncoder", "ii:i"),
        entry<&deviceCreateQuerySet>("_wgpuDeviceCreateQuerySet", "ii:i"),
        entry<&deviceGetLimits>("_wgpuDeviceGetLimits", "ii:i"),
        entry<&deviceHasFeature>("_wgpuDeviceHasFeature", "ii:i"),
        entry<&devicePushErrorScope>("_wgpuDevicePushErrorScope", "ii:"),
        entry<&devicePopErrorScope>("_wgpuDevicePopErrorScope", "iii:"),
        entry<&referenceImport<GpuKind::device>>("_wgpuDeviceReference", "i:"),
        entry<&releaseImport<GpuKind::device>>("_wgpuDeviceRelease", "i:"),
        entry<&queueSubmit>("_wgpuQueueSubmit", "iii:"),
        entry<&queueWriteBuffer>("_wgpuQueueWriteBuffer", "iiIii:"),
        entry<&queueOnSubmittedWorkDone>("_wgpuQueueOnSubmittedWorkDone", "iii:"),
        entry<&referenceImport<GpuKind::queue>>("_wgpuQueueReference", "i:"),
        entry<&releaseImport<GpuKind::queue>>("_wgpuQueueRelease", "i:"),
        entry<&bufferMapAsync>("_wgpuBufferMapAsync", "iiiiii:"),
        entry<&bufferGetMappedRange>("_wgpuBufferGetMappedRange", "iii:i"),
        entry<&bufferGetConstMappedRange>("_wgpuBufferGetConstMappedRange", "iii:i"),
        entry<&bufferUnmap>("_wgpuBufferUnmap", "i:"),
        entry<&bufferDestroy>("_wgpuBufferDestroy", "i:"),
        entry<&bufferGetMapState>("_wgpuBufferGetMapState", "i:i"),
        entry<&bufferGetSize>("_wgpuBufferGetSize", "i:I"),
        entry<&bufferGetUsage>("_wgpuBufferGetUsage", "i:i"),
        entry<&bufferSetLabel>("_wgpuBufferSetLabel", "ii:"),
        entry<&referenceImport<GpuKind::buffer>>("_wgpuBufferReference", "i:"),
        entry<&releaseImport<GpuKind::buffer>>("_wgpuBufferRelease", "i:"),
        entry<&textureCreateView>("_wgpuTextureCreateView", "ii:i"),
        entry<&textureDestroy>("_wgpuTextureDestroy", "i:"),
        entry<&textureGetFormat>("_wgpuTextureGetFormat", "i:i"),
        entry<&textureGetWidth>("_wgpuTextureGetWidth", "i:i"),
        entry<&textureGetHeight>("_wgpuTextureGetHeight", "i:i"),
        entry<&textureGetMipLevelCount>("_wgpuTextureGetMipLevelCount", "i:i"),
        entry<&textureGetSampleCount>("_wgpuTextureGetSampleCount", "i:i"),
        entry<&textureGetUsage>("_wgpuTextureGetUsage", "i:i"),
        entry<&textureSetLabel>("_wgpuTextureSetLabel", "ii:"),
        entry<&referenceImport<GpuKind::texture>>("_wgpuTextureReference", "i:"),
        entry<&releaseImport<GpuKind::texture>>("_wgpuTextureRelease", "i:"),
        entry<&textureViewSetLabel>("_wgpuTextureViewSetLabel", "ii:"),
        entry<&referenceImport<GpuKind::textureView>>("_wgpuTextureViewReference", "i:"),
        entry<&releaseImport<GpuKind::textureView>>("_wgpuTextureViewRelease", "i:"),
        entry<&commandEncoderBeginRenderPass>("_wgpuCommandEncoderBeginRenderPass", "ii:i"),
        entry<&commandEncoderBeginComputePass>("_wgpuCommandEncoderBeginComputePass", "ii:i"),
        entry<&commandEncoderClearBuffer>("_wgpuCommandEncoderClearBuffer", "iiII:"),
        entry<&commandEncoderCopyBufferToBuffer>("_wgpuCommandEncoderCopyBufferToBuffer", "iiIiII:"),
        entry<&commandEncoderCopyBufferToTexture>("_wgpuCommandEncoderCopyBufferToTexture", "iiii:"),
        entry<&commandEncoderCopyTextureToBuffer>("_wgpuCommandEncoderCopyTextureToBuffer", "iiii:"),
        entry<&commandEncoderCopyTextureToTexture>("_wgpuCommandEncoderCopyTextureToTexture", "iiii:"),
        entry<&commandEncoderFinish>("_wgpuCommandEncoderFinish", "ii:i"),
        entry<&commandEncoderResolveQuerySet>("_wgpuCommandEncoderResolveQuerySet", "iiiiiI:"),
        entry<&commandEncoderWriteTimestamp>("_wgpuCommandEncoderWriteTimestamp", "iii:"),
        entry<&releaseImport<GpuKind::commandEncoder>>("_wgpuCommandEncoderRelease", "i:"),
        entry<&releaseImport<GpuKind::commandBuffer>>("_wgpuCommandBufferRelease", "i:"),
        entry<&renderPassSetBindGroup>("_wgpuRenderPassEncoderSetBindGroup", "iiiii:"),
        entry<&renderPassSetPipeline>("_wgpuRenderPassEncoderSetPipeline", "ii:"),
        entry<&renderPassSetVertexBuffer>("_wgpuRenderPassEncoderSetVertexBuffer", "iiiII:"),
        entry<&renderPassSetIndexBuffer>("_wgpuRenderPassEncoderSetIndexBuffer", "iiiII:"),
        entry<&renderPassSetScissorRect>("_wgpuRenderPassEncoderSetScissorRect", "iiiii:"),
        entry<&renderPassSetViewport>("_wgpuRenderPassEncoderSetViewport", "iffffff:"),
        entry<&renderPassSetBlendConstant>("_wgpuRenderPassEncoderSetBlendConstant", "ii:"),
        entry<&renderPassDraw>("_wgpuRenderPassEncoderDraw", "iiiii:"),
        entry<&renderPassDrawIndexed>("_wgpuRenderPassEncoderDrawIndexed", "iiiiii:"),
        entry<&renderPassDrawIndirect>("_wgpuRenderPassEncoderDrawIndirect", "iiI:"),
        entry<&renderPassDrawIndexedIndirect>("_wgpuRenderPassEncoderDrawIndexedIndirect", "iiI:"),
        entry<&renderPassEnd>("_wgpuRenderPassEncoderEnd", "i:"),
        entry<&referenceImport<GpuKind::renderPass>>("_wgpuRenderPassEncoderReference", "i:"),
        entry<&releaseImport<GpuKind::renderPass>>("_wgpuRenderPassEncoderRelease", "i:"),
        entry<&computePassSetBindGroup>("_wgpuComputePassEncoderSetBindGroup", "iiiii:"),
        entry<&computePassSetPipeline>("_wgpuComputePassEncoderSetPipeline", "ii:"),
        entry<&computePassDispatchWorkgroups>("_wgpuComputePassEncoderDispatchWorkgroups", "iiii:"),
        entry<&computePassDispatchWorkgroupsIndirect>("_wgpuComputePassEncoderDispatchWorkgroupsIndirect", "iiI:"),
        entry<&computePassEnd>("_wgpuComputePassEncoderEnd", "i:"),
        entry<&releaseImport<GpuKind::computePass>>("_wgpuComputePassEncoderRelease", "i:"),
        entry<&releaseImport<GpuKind::computePipeline>>("_wgpuComputePipelineRelease", "i:"),
        entry<&renderPipelineGetBindGroupLayout>("_wgpuRenderPipelineGetBindGroupLayout", "ii:i"),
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
    // The three hooks are only stored here, not run; whoever holds the provider calls them. They
    // belong together: what bind sets up for an instance is what release has to take down.
    record.bind = bindCanvasKitInstance;
    record.check = checkCanvasKitExports;
    record.release = releaseCanvasKitInstance;
    // Each host name in the table starts with one of these two, for example _wgpuQueueSubmit with
    // the first and _emscripten_webgpu_import_device with the second. Keep that true when adding
    // an entry, or extend this list along with it.
    record.claimedPrefixes = {"_wgpu", "_emscripten_webgpu_"};
    return record;
  }();
  return provider;
}

}  // namespace tarvo::webgpu::ck
