// Script methods of GPU, GPUAdapter and GPUDevice, and the pipelines' getBindGroupLayout.
// None of them throws: bad arguments become Dawn validation errors, reported asynchronously.
#include "gpu_methods.h"
#include "gpu_wait.h"

#include "completions.h"
#include "gpu_internal.h"
#include "method_support.h"

#include "tarvo/webgpu/descriptor_readers.h"
#include "tarvo/webgpu/enum_tables.h"
#include "tarvo/webgpu/script_values.h"
#include "tarvo/webgpu/webgpu_log.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvo::webgpu {

// The result is false on each path, so requireHandle can return it directly and createBindGroup
// can report and leave in one condition. The message goes to Dawn with its length and needs no
// terminator. With a null device there is nobody to report to, and the call only returns false.
bool reportMissingHandle(WGPUDevice device, std::string_view what) {
  if (device) wgpuDeviceInjectError(device, WGPUErrorType_Validation, WGPUStringView{what.data(), what.size()});
  return false;
}

// Callers may keep the reference only for the current call and must not write through it without
// knowing that the receiver has a record: the fallback is shared by all such calls on the thread,
// and a value left in it would show up in later ones.
GpuObject& receiverRecord(JSContextRef ctx, JSObjectRef thisObject) {
  if (GpuObject* record = gpuObjectOf(ctx, thisObject)) return *record;
  thread_local GpuObject empty(GpuKind::gpu);  // only ever read: every slot stays empty
  return empty;
}

namespace methods {
namespace {

// Gives undefined for an argument the script left out, so that methods never read past the end of
// the array. With count 1, index 1 gives undefined.
JSValueRef arg(JSContextRef ctx, size_t count, const JSValueRef arguments[], size_t index) {
  return index < count ? arguments[index] : JSValueMakeUndefined(ctx);
}

const WebGpuEnumTables& tables() { return webGpuEnumTables(); }

// Passes ownership of the record to the script object; from then on the class finalizer deletes
// it. A method must fill the record's slots before this call, since its pointer is empty
// afterwards.
JSObjectRef wrap(JSContextRef ctx, std::unique_ptr<GpuObject> record) { return wrapGpuObject(ctx, std::move(record)); }

// A method whose receiver has no device makes no Dawn call; it still returns an object of its
// class, with an empty slot, so scripts see the same shape.
JSObjectRef withoutDevice(JSContextRef ctx, GpuKind kind, std::string_view method) {
  // The problem is only logged, because without a device there is no error scope or error event to
  // receive a validation error.
  logWebGpu(std::string(method) + ": the receiver is not a device");
  return wrap(ctx, std::make_unique<GpuObject>(kind));
}

// A sequence refused by its length: reported as a validation error, and the method returns an
// object of its class with an empty slot, as for an argument that names no GPU object.
JSObjectRef refusedSequence(JSContextRef ctx, WGPUDevice device, GpuKind kind, const std::string& refusal) {
  // The false result is of no use here: the method ends in either case. The record is a new one,
  // so a record the caller had already begun is simply dropped by its unique_ptr.
  reportMissingHandle(device, refusal);
  return wrap(ctx, std::make_unique<GpuObject>(kind));
}

}  // namespace

// The receiver and the arguments are ignored. The call is qualified with webgpu:: because the
// plain name would find this function itself and hide the one that does the work.
JSValueRef requestAdapter(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  return webgpu::requestAdapter(ctx);
}

JSValueRef getPreferredCanvasFormat(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                    JSValueRef*) {
  // A fixed answer that depends on neither the receiver nor an adapter.
  return makeScriptString(ctx, "bgra8unorm");
}

JSValueRef requestDevice(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                         const JSValueRef arguments[], JSValueRef*) {
  // The adapter pointer is never null: a receiver without a record yields the address of the empty
  // one, so the callee sees an empty adapter slot instead.
  return webgpu::requestDevice(ctx, &receiverRecord(ctx, thisObject), arg(ctx, count, arguments, 0));
}

// Shows the pattern most create methods follow: check the device, read the descriptor's members,
// make the Dawn object, put its handle and the values worth remembering in a record, and wrap the
// record.
JSValueRef createBuffer(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                        const JSValueRef arguments[], JSValueRef*) {
  WGPUDevice device = receiverRecord(ctx, thisObject).device.get();
  if (!device) return withoutDevice(ctx, GpuKind::buffer, "createBuffer");
  JSValueRef d = arg(ctx, count, arguments, 0);
  WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
  descriptor.size = readUint64(ctx, member(ctx, d, "size"));
  descriptor.usage = readUint64(ctx, member(ctx, d, "usage"));
  descriptor.mappedAtCreation = readBool(ctx, member(ctx, d, "mappedAtCreation"));
  auto record = std::make_unique<GpuObject>(GpuKind::buffer);
  // The create call returns a reference that belongs to the caller, so it is adopted. Handles
  // taken from other records are shared instead, because those records keep their own reference.
  record->buffer = BufferHandle::adopt(wgpuDeviceCreateBuffer(device, &descriptor));
  // The record remembers what the script asked for, even if Dawn found the request invalid and
  // reports an error later.
  record->size = descriptor.size;
  record->usage = descriptor.usage;
  // A buffer mapped at creation starts in state 2 without any mapAsync call; another buffer starts
  // in state 0.
  record->mapState = descriptor.mappedAtCreation ? 2 : 0;
  return wrap(ctx, std::move(record));
}

JSValueRef createTexture(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                         const JSValueRef arguments[], JSValueRef*) {
  WGPUDevice device = receiverRecord(ctx, thisObject).device.get();
  if (!device) return withoutDevice(ctx, GpuKind::texture, "createTexture");
  JSValueRef d = arg(ctx, count, arguments, 0);
  // Read once and used twice, for the descriptor and for the record, so the two cannot differ even
  // if the script's object would answer a second read differently.
  const Extent3D size = readExtent3D(ctx, member(ctx, d, "size"));
  WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
  descriptor.size = {size.width, size.height, size.depthOrArrayLayers};
  descriptor.format = static_cast<WGPUTextureFormat>(
      readEnumValue(ctx, tables().textureFormat, member(ctx, d, "format"), WGPUTextureFormat_RGBA8Unorm));
  descriptor.usage = readUint64(ctx, member(ctx, d, "usage"));
  descriptor.dimension = static_cast<WGPUTextureDimension>(
      readEnumValue(ctx, tables().textureDimension, member(ctx, d, "dimension"), WGPUTextureDimension_2D));
  // Both counts fall back to 1, the smallest count a valid texture can have; a zero would fail
  // Dawn's validation.
  descriptor.mipLevelCount = readUint32(ctx, member(ctx, d, "mipLevelCount"), 1);
  descriptor.sampleCount = readUint32(ctx, member(ctx, d, "sampleCount"), 1);
  JSValueRef viewFormatsValue = member(ctx, d, "viewFormats");
  const SequenceLength viewFormatCount = readSequenceLength(ctx, viewFormatsValue, "createTexture: viewFormats");
  // The length is judged before the vector is made, so a refused sequence costs no allocation and
  // no Dawn texture is created.
  if (viewFormatCount.refusal) return refusedSequence(ctx, device, GpuKind::texture, *viewFormatCount.refusal);
  std::vector<WGPUTextureFormat> viewFormats(viewFormatCount.length);
  for (uint32_t i = 0; i < viewFormats.size(); ++i)
    viewFormats[i] = static_cast<WGPUTextureFormat>(
        readEnumValue(ctx, tables().textureFormat, element(ctx, viewFormatsValue, i), WGPUTextureFormat_RGBA8Unorm));
  // The descriptor only borrows the vector's storage, so viewFormats must live until the create
  // call below. An empty sequence gives a count of 0, and the pointer is then not read.
  descriptor.viewFormatCount = viewFormats.size();
  descriptor.viewFormats = viewFormats.data();

  auto record = std::make_unique<GpuObject>(GpuKind::texture);
  record->texture = TextureHandle::adopt(wgpuDeviceCreateTexture(device, &descriptor));
  // These copies hold the values passed to Dawn, after defaults. A texture created without
  // mipLevelCount, for example, is remembered with 1.
  record->width = size.width;
  record->height = size.height;
  record->depthOrArrayLayers = size.depthOrArrayLayers;
  record->mipLevelCount = descriptor.mipLevelCount;
  record->sampleCount = descriptor.sampleCount;
  record->usage = descriptor.usage;
  record->format = descriptor.format;
  record->dimension = descriptor.dimension;
  return wrap(ctx, std::move(record));
}

JSValueRef createSampler(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                         const JSValueRef arguments[], JSValueRef*) {
  WGPUDevice device = receiverRecord(ctx, thisObject).device.get();
  if (!device) return withoutDevice(ctx, GpuKind::sampler, "createSampler");
  JSValueRef d = arg(ctx, count, arguments, 0);
  // Reads one of the three address members by name; they share the table and the clamp-to-edge
  // fallback.
  auto address = [&](const char* name) {
    return static_cast<WGPUAddressMode>(
        readEnumValue(ctx, tables().addressMode, member(ctx, d, name), WGPUAddressMode_ClampToEdge));
  };
  // Serves magFilter and minFilter only. The mipmap filter has its own Dawn enum and table, and is
  // read separately below.
  auto filter = [&](const char* name) {
    return static_cast<WGPUFilterMode>(
        readEnumValue(ctx, tables().filterMode, member(ctx, d, name), WGPUFilterMode_Nearest));
  };
  WGPUSamplerDescriptor descriptor = WGPU_SAMPLER_DESCRIPTOR_INIT;
  descriptor.addressModeU = address("addressModeU");
  descriptor.addressModeV = address("addressModeV");
  descriptor.addressModeW = address("addressModeW");
  descriptor.magFilter = filter("magFilter");
  descriptor.minFilter = filter("minFilter");
  descriptor.mipmapFilter = static_cast<WGPUMipmapFilterMode>(
      readEnumValue(ctx, tables().mipmapFilterMode, member(ctx, d, "mipmapFilter"), WGPUMipmapFilterMode_Nearest));
  descriptor.lodMinClamp = readFloat(ctx, member(ctx, d, "lodMinClamp"), 0);
  // Without lodMinClamp and lodMaxClamp the range is 0 to 32, which leaves the mip chain of an
  // ordinary texture unrestricted.
  descriptor.lodMaxClamp = readFloat(ctx, member(ctx, d, "lodMaxClamp"), 32);
  // The fallback Undefined matters: it makes an ordinary sampler. Any real compare function here
  // would turn each sampler into a comparison sampler, which fits only layouts of that type.
  descriptor.compare = static_cast<WGPUCompareFunction>(
      readEnumValue(ctx, tables().compareFunction, member(ctx, d, "compare"), WGPUCompareFunction_Undefined));
  // A 32-bit signed conversion of which only the low 16 bits are passed on (65537 gives 1).
  descriptor.maxAnisotropy =
      static_cast<uint16_t>(static_cast<uint32_t>(readInt32(ctx, member(ctx, d, "maxAnisotropy"), 1)) & 0xFFFFu);
  auto record = std::make_unique<GpuObject>(GpuKind::sampler);
  record->sampler = SamplerHandle::adopt(wgpuDeviceCreateSampler(device, &descriptor));
  return wrap(ctx, std::move(record));
}

// Reads each entry into a copy of one blank entry. Which of the four resource members the script
// supplies decides the binding's type; the others keep the blank's values.
JSValueRef createBindGroupLayout(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                                 const JSValueRef arguments[], JSValueRef*) {
  WGPUDevice device = receiverRecord(ctx, thisObject).device.get();
  if (!device) return withoutDevice(ctx, GpuKind::bindGroupLayout, "createBindGroupLayout");
  JSValueRef entriesValue = member(ctx, arg(ctx, count, arguments, 0), "entries");
  WGPUBindGroupLayoutEntry blank = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  // The view dimensions are preset to 2D, the same value the reads below fall back to.
  blank.texture.viewDimension = WGPUTextureViewDimension_2D;
  blank.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
  const SequenceLength entryCount = readSequenceLength(ctx, entriesValue, "createBindGroupLayout: entries");
  if (entryCount.refusal) return refusedSequence(ctx, device, GpuKind::bindGroupLayout, *entryCount.refusal);
  std::vector<WGPUBindGroupLayoutEntry> entries(entryCount.length, blank);
  const auto& t = tables();
  for (uint32_t i = 0; i < entries.size(); ++i) {
    JSValueRef e = element(ctx, entriesValue, i);
    WGPUBindGroupLayoutEntry& entry = entries[i];
    entry.binding = readUint32(ctx, member(ctx, e, "binding"));
    entry.visibility = readUint64(ctx, member(ctx, e, "visibility"));
    // Presence is tested before the contents, because an empty object is meaningful: buffer: {}
    // asks for a uniform buffer without a dynamic offset. The four tests are independent, not a
    // chain, so an entry with two resource members reaches Dawn with both filled in, and Dawn's
    // validation judges it.
    if (JSValueRef buffer = member(ctx, e, "buffer"); !isAbsent(ctx, buffer)) {
      entry.buffer.type = static_cast<WGPUBufferBindingType>(
          readEnumValue(ctx, t.bufferBindingType, member(ctx, buffer, "type"), WGPUBufferBindingType_Uniform));
      entry.buffer.hasDynamicOffset = readBool(ctx, member(ctx, buffer, "hasDynamicOffset"));
      entry.buffer.minBindingSize = readUint64(ctx, member(ctx, buffer, "minBindingSize"));
    }
    // As with buffers, sampler: {} is enough to ask for a filtering sampler.
    if (JSValueRef sampler = member(ctx, e, "sampler"); !isAbsent(ctx, sampler)) {
      entry.sampler.type = static_cast<WGPUSamplerBindingType>(
          readEnumValue(ctx, t.samplerBindingType, member(ctx, sampler, "type"), WGPUSamplerBindingType_Filtering));
    }
    if (JSValueRef texture = member(ctx, e, "texture"); !isAbsent(ctx, texture)) {
      entry.texture.sampleType = static_cast<WGPUTextureSampleType>(
          readEnumValue(ctx, t.textureSampleType, member(ctx, texture, "sampleType"), WGPUTextureSampleType_Float));
      entry.texture.viewDimension = static_cast<WGPUTextureViewDimension>(readEnumValue(
          ctx, t.textureViewDimension, member(ctx, texture, "viewDimension"), WGPUTextureViewDimension_2D));
      entry.texture.multisampled = readBool(ctx, member(ctx, texture, "multisampled"));
    }
    // An access left out means write-only, and a format left out means rgba8unorm.
    if (JSValueRef storage = member(ctx, e, "storageTexture"); !isAbsent(ctx, storage)) {
      entry.storageTexture.access = static_cast<WGPUStorageTextureAccess>(readEnumValue(
          ctx, t.storageTextureAccess, member(ctx, storage, "access"), WGPUStorageTextureAccess_WriteOnly));
      entry.storageTexture.format = static_cast<WGPUTextureFormat>(
          readEnumValue(ctx, t.textureFormat, member(ctx, storage, "format"), WGPUTextureFormat_RGBA8Unorm));
      entry.storageTexture.viewDimension = static_cast<WGPUTextureViewDimension>(readEnumValue(
          ctx, t.textureViewDimension, member(ctx, storage, "viewDimension"), WGPUTextureViewDimension_2D));
    }
  }
  WGPUBindGroupLayoutDescriptor descriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  // Only the entries' address is passed, so the vector has to outlive the create call.
  descriptor.entryCount = entries.size();
  descriptor.entries = entries.data();
  auto record = std::make_unique<GpuObject>(GpuKind::bindGroupLayout);
  record->bindGroupLayout = BindGroupLayoutHandle::adopt(wgpuDeviceCreateBindGroupLayout(device, &descriptor));
  return wrap(ctx, std::move(record));
}

JSValueRef createPipelineLayout(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                                const JSValueRef arguments[], JSValueRef*) {
  WGPUDevice device = receiverRecord(ctx, thisObject).device.get();
  if (!device) return withoutDevice(ctx, GpuKind::pipelineLayout, "createPipelineLayout");
  JSValueRef layoutsValue = member(ctx, arg(ctx, count, arguments, 0), "bindGroupLayouts");
  const SequenceLength layoutCount = readSequenceLength(ctx, layoutsValue, "createPipelineLayout: bindGroupLayouts");
  if (layoutCount.refusal) return refusedSequence(ctx, device, GpuKind::pipelineLayout, *layoutCount.refusal);
  // Two parallel lists: the handles hold references that keep each layout alive until Dawn has
  // been called, while raw is the plain array Dawn expects and owns nothing.
  std::vector<BindGroupLayoutHandle> layouts(layoutCount.length);
  std::vector<WGPUBindGroupLayout> raw(layouts.size());
  // Made before the loop so that a bad element can end the method with this record, its slot still
  // empty.
  auto record = std::make_unique<GpuObject>(GpuKind::pipelineLayout);
  for (uint32_t i = 0; i < layouts.size(); ++i) {
    layouts[i] = shareSlot<BindGroupLayoutHandle>(ctx, element(ctx, layoutsValue, i), &GpuObject::bindGroupLayout);
    // The first bad element ends the method. For [layout, 5] the first pass succeeds, the second
    // finds no handle for 5 and reports it, and Dawn is never asked for a pipeline layout.
    if (!requireHandle(device, layouts[i], "createPipelineLayout: a bind group layout is not a GPUBindGroupLayout"))
      return wrap(ctx, std::move(record));
    raw[i] = layouts[i].get();
  }
  WGPUPipelineLayoutDescriptor descriptor = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  descriptor.bindGroupLayoutCount = raw.size();
  descriptor.bindGroupLayouts = raw.data();
  record->pipelineLayout = PipelineLayoutHandle::adopt(wgpuDeviceCreatePipelineLayout(device, &descriptor));
  return wrap(ctx, std::move(record));
}

JSValueRef createBindGroup(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                           const JSValueRef arguments[], JSValueRef*) {
  WGPUDevice device = receiverRecord(ctx, thisObject).device.get();
  if (!device) return withoutDevice(ctx, GpuKind::bindGroup, "createBindGroup");
  JSValueRef d = arg(ctx, count, arguments, 0);
  auto record = std::make_unique<GpuObject>(GpuKind::bindGroup);
  // Checked before the entries are read: without a layout no bind group can be made, so a single
  // error is reported and the entries are left alone.
  auto layout = shareSlot<BindGroupLayoutHandle>(ctx, member(ctx, d, "layout"), &GpuObject::bindGroupLayout);
  if (!requireHandle(device, layout, "createBindGroup: layout is not a GPUBindGroupLayout"))
    return wrap(ctx, std::move(record));

  JSValueRef entriesValue = member(ctx, d, "entries");
  const SequenceLength entrySequence = readSequenceLength(ctx, entriesValue, "createBindGroup: entries");
  if (entrySequence.refusal) return refusedSequence(ctx, device, GpuKind::bindGroup, *entrySequence.refusal);
  const uint32_t entryCount = entrySequence.length;
  WGPUBindGroupEntry blank = WGPU_BIND_GROUP_ENTRY_INIT;
  std::vector<WGPUBindGroupEntry> entries(entryCount, blank);
  // These lists hold a reference to each bound resource until the create call, since the entries
  // store bare pointers. An entry adds one handle to exactly one list, so entryCount is enough
  // room for any of them, whatever the mix.
  std::vector<BufferHandle> buffers;
  std::vector<TextureViewHandle> views;
  std::vector<SamplerHandle> samplers;
  buffers.reserve(entryCount);
  views.reserve(entryCount);
  samplers.reserve(entryCount);
  for (uint32_t i = 0; i < entryCount; ++i) {
    JSValueRef e = element(ctx, entriesValue, i);
    WGPUBindGroupEntry& entry = entries[i];
    entry.binding = readUint32(ctx, member(ctx, e, "binding"));
    JSValueRef resource = member(ctx, e, "resource");
    GpuObject* resourceRecord = gpuObjectOf(ctx, resource);
    // Kind gpu doubles as the mark for a value that is no GPU object, such as a plain { buffer,
    // offset, size }. It matches none of the first three cases and so reaches the last one.
    const GpuKind kind = resourceRecord ? resourceRecord->kind : GpuKind::gpu;
    bool present = true;
    // A GPUBuffer given directly as the resource binds the whole buffer, as if it had been wrapped
    // in a binding with neither offset nor size.
    if (kind == GpuKind::buffer) {
      entry.buffer = buffers.emplace_back(BufferHandle::share(resourceRecord->buffer.get())).get();
      entry.offset = 0;
      entry.size = WGPU_WHOLE_SIZE;
      // A buffer object can exist with an empty slot, for instance after createBuffer was called
      // without a device, so the kind alone does not prove there is a handle.
      present = entry.buffer != nullptr;
    } else if (kind == GpuKind::textureView) {
      entry.textureView = views.emplace_back(TextureViewHandle::share(resourceRecord->textureView.get())).get();
      present = entry.textureView != nullptr;
    } else if (kind == GpuKind::sampler) {
      entry.sampler = samplers.emplace_back(SamplerHandle::share(resourceRecord->sampler.get())).get();
      present = entry.sampler != nullptr;
    } else {
      // Takes the buffer binding form. Unsuitable values, such as a number or a GPUTexture, end up
      // here too; they have no buffer member that is a GPUBuffer, so the handle stays empty and
      // the entry is reported below.
      entry.buffer =
          buffers.emplace_back(shareSlot<BufferHandle>(ctx, member(ctx, resource, "buffer"), &GpuObject::buffer)).get();
      entry.offset = readUint64(ctx, member(ctx, resource, "offset"));
      // A size left out means the rest of the buffer: { buffer, offset: 256 } binds from byte 256
      // to the end.
      entry.size = readUint64(ctx, member(ctx, resource, "size"), WGPU_WHOLE_SIZE);
      present = entry.buffer != nullptr;
    }
    // reportMissingHandle returns false, so the condition holds exactly when the resource is
    // missing; the call sits here to report and leave in one step. Later entries are then not
    // read, and the record goes back with an empty slot.
    if (!present && !reportMissingHandle(device,
                                         "createBindGroup: an entry's resource is not a GPUBuffer, "
                                         "GPUTextureView, GPUSampler or buffer binding"))
      return wrap(ctx, std::move(record));
  }
  WGPUBindGroupDescriptor descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  descriptor.layout = layout.get();
  descriptor.entryCount = entries.size();
  descriptor.entries = entries.data();
  record->bindGroup = BindGroupHandle::adopt(wgpuDeviceCreateBindGroup(device, &descriptor));
  return wrap(ctx, std::move(record));
}

JSValueRef createShaderModule(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                              const JSValueRef arguments[], JSValueRef*) {
  WGPUDevice device = receiverRecord(ctx, thisObject).device.get();
  if (!device) return withoutDevice(ctx, GpuKind::shaderModule, "createShaderModule");
  // The text must stay in this local until the create call, because the source struct below only
  // points at it.
  const std::string code = scriptString(ctx, member(ctx, arg(ctx, count, arguments, 0), "code"));
  WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
  source.code = WGPUStringView{code.data(), code.size()};
  WGPUShaderModuleDescriptor descriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  // The descriptor has no field for the code; the WGSL text travels in a chained struct. Errors in
  // the text do not stop this method: Dawn still returns a module and reports the error through
  // the device.
  descriptor.nextInChain = &source.chain;
  auto record = std::make_unique<GpuObject>(GpuKind::shaderModule);
  record->shaderModule = ShaderModuleHandle::adopt(wgpuDeviceCreateShaderModule(device, &descriptor));
  return wrap(ctx, std::move(record));
}

namespace {

// Reads the render pipeline descriptor; the text of what is missing when a stage has no module.
std::optional<std::string> readRenderPipeline(JSContextRef ctx, JSValueRef value, const char* method,
                                              PipelineDescriptorStorage& storage, RenderPipelineDescriptor& parsed) {
  // Storage and parsed belong to the caller and must both live until the pipeline is created,
  // because the descriptor reaches parts such as the fragment stage through pointers. The refusal
  // of an overlong sequence is looked at first, then the modules.
  readRenderPipelineDescriptor(ctx, value, storage, parsed);
  if (parsed.refusal) return std::string(method) + ": " + *parsed.refusal;
  if (!parsed.vertexModule) return std::string(method) + ": vertex.module is not a GPUShaderModule";
  // A pipeline without a fragment stage is valid, for example one that writes only depth, so the
  // module is required only if the descriptor has that stage.
  if (parsed.descriptor.fragment && !storage.fragmentModule)
    return std::string(method) + ": fragment.module is not a GPUShaderModule";
  // No text means that the descriptor can go to Dawn.
  return std::nullopt;
}

}  // namespace

JSValueRef createRenderPipeline(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                                const JSValueRef arguments[], JSValueRef*) {
  WGPUDevice device = receiverRecord(ctx, thisObject).device.get();
  if (!device) return withoutDevice(ctx, GpuKind::renderPipeline, "createRenderPipeline");
  // Declared in the method's own scope rather than in a helper, so the data behind the
  // descriptor's pointers survives until the create call.
  PipelineDescriptorStorage storage;
  RenderPipelineDescriptor parsed;
  auto record = std::make_unique<GpuObject>(GpuKind::renderPipeline);
  // Dawn is called only when nothing is missing. Otherwise the error is reported and the script
  // gets a pipeline object with an empty slot.
  if (auto missing = readRenderPipeline(ctx, arg(ctx, count, arguments, 0), "createRenderPipeline", storage, parsed))
    reportMissingHandle(device, *missing);
  else record->renderPipeline = RenderPipelineHandle::adopt(wgpuDeviceCreateRenderPipeline(device, &parsed.descriptor));
  return wrap(ctx, std::move(record));
}

// Reads the descriptor as createRenderPipeline does, but failures reject the promise instead of
// becoming errors of the device.
JSValueRef createRenderPipelineAsync(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                                     const JSValueRef arguments[], JSValueRef*) {
  // The promise is made first because each path returns it, including those that fail before Dawn
  // is called.
  NewGpuPromise result = newGpuPromise(ctx);
  WGPUDevice device = receiverRecord(ctx, thisObject).device.get();
  PipelineDescriptorStorage storage;
  RenderPipelineDescriptor parsed;
  std::optional<std::string> missing;
  // Without a device the descriptor is not read at all.
  if (!device) missing = "createRenderPipelineAsync: the receiver is not a device";
  else missing = readRenderPipeline(ctx, arg(ctx, count, arguments, 0), "createRenderPipelineAsync", storage, parsed);
  if (missing) {
    // Rejected like Dawn's own validation failure of the pipeline.
    JSObjectRef error = makeScriptError(ctx, *missing);
    setMember(ctx, error, "reason", makeScriptString(ctx, "validation"));
    // The second argument false rejects. The promise is settled before it is returned, and no Dawn
    // future is involved.
    settleGpuPromise(result.id, false, error);
    return result.promise;
  }
  // The callback is given the promise's id and this thread's completion sink, not the promise
  // itself. Dawn reads the descriptor during the call, so storage and parsed may go out of scope
  // while the pipeline is still being compiled.
  const WGPUFuture future = wgpuDeviceCreateRenderPipelineAsync(
      device, &parsed.descriptor, renderPipelineAsyncCallback(result.id, webGpuThreadState().completionSink));
  // Ties the id to Dawn's future; the promise stays pending until that work completes.
  awaitPromiseFromDawn(result.id, future);
  return result.promise;
}

JSValueRef createComputePipeline(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                                 const JSValueRef arguments[], JSValueRef*) {
  WGPUDevice device = receiverRecord(ctx, thisObject).device.get();
  if (!device) return withoutDevice(ctx, GpuKind::computePipeline, "createComputePipeline");
  JSValueRef d = arg(ctx, count, arguments, 0);
  WGPUComputePipelineDescriptor descriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  // Declared outside the if so that its reference lasts until the create call, since the
  // descriptor takes only the bare pointer.
  PipelineLayoutHandle layout;
  // The string "auto" is not an object, so the handle stays empty and Dawn receives a null layout,
  // which makes it derive the layout from the shader.
  if (JSValueRef layoutValue = member(ctx, d, "layout"); asObject(ctx, layoutValue))
    layout = shareSlot<PipelineLayoutHandle>(ctx, layoutValue, &GpuObject::pipelineLayout);
  descriptor.layout = layout.get();
  PipelineDescriptorStorage storage;
  ShaderModuleHandle module;
  // Fills the module handle and, through references, the entry point and constants of the
  // descriptor. Storage is passed along to hold what those fields point at, so it must outlive the
  // create call.
  readProgrammableStage(ctx, member(ctx, d, "compute"), storage, module, descriptor.compute.entryPoint,
                        descriptor.compute.constantCount, descriptor.compute.constants);
  // Must follow the read above; before it the handle is still empty.
  descriptor.compute.module = module.get();
  auto record = std::make_unique<GpuObject>(GpuKind::computePipeline);
  if (requireHandle(device, module, "createComputePipeline: compute.module is not a GPUShaderModule"))
    record->computePipeline = ComputePipelineHandle::adopt(wgpuDeviceCreateComputePipeline(device, &descriptor));
  return wrap(ctx, std::move(record));
}

JSValueRef createCommandEncoder(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t, const JSValueRef[],
                                JSValueRef*) {
  WGPUDevice device = receiverRecord(ctx, thisObject).device.get();
  if (!device) return withoutDevice(ctx, GpuKind::commandEncoder, "createCommandEncoder");
  auto record = std::make_unique<GpuObject>(GpuKind::commandEncoder);
  // The null descriptor asks for Dawn's defaults; an argument from the script is ignored.
  record->commandEncoder = CommandEncoderHandle::adopt(wgpuDeviceCreateCommandEncoder(device, nullptr));
  return wrap(ctx, std::move(record));
}

JSValueRef createQuerySet(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                          const JSValueRef arguments[], JSValueRef*) {
  WGPUDevice device = receiverRecord(ctx, thisObject).device.get();
  if (!device) return withoutDevice(ctx, GpuKind::querySet, "createQuerySet");
  JSValueRef d = arg(ctx, count, arguments, 0);
  WGPUQuerySetDescriptor descriptor = WGPU_QUERY_SET_DESCRIPTOR_INIT;
  // A type left out means a timestamp query set.
  descriptor.type = static_cast<WGPUQueryType>(
      readEnumValue(ctx, tables().queryType, member(ctx, d, "type"), WGPUQueryType_Timestamp));
  descriptor.count = readUint32(ctx, member(ctx, d, "count"));
  auto record = std::make_unique<GpuObject>(GpuKind::querySet);
  record->querySet = QuerySetHandle::adopt(wgpuDeviceCreateQuerySet(device, &descriptor));
  return wrap(ctx, std::move(record));
}

JSValueRef pushErrorScope(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                          const JSValueRef arguments[], JSValueRef*) {
  WGPUDevice device = receiverRecord(ctx, thisObject).device.get();
  // The filter falls back to validation errors. The argument is read even without a device, but
  // then no scope is pushed.
  const auto filter = static_cast<WGPUErrorFilter>(
      readEnumValue(ctx, tables().errorFilter, arg(ctx, count, arguments, 0), WGPUErrorFilter_Validation));
  if (device) wgpuDevicePushErrorScope(device, filter);
  return JSValueMakeUndefined(ctx);
}

// Closes the scope that the latest pushErrorScope on the same device opened, and answers through a
// promise, because Dawn delivers the caught error later.
JSValueRef popErrorScope(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t, const JSValueRef[],
                         JSValueRef*) {
  NewGpuPromise result = newGpuPromise(ctx);
  WGPUDevice device = receiverRecord(ctx, thisObject).device.get();
  // Rejected at once: with no device there is no future that could settle the promise later.
  if (!device) {
    settleGpuPromise(result.id, false, makeScriptError(ctx, "popErrorScope failed"));
    return result.promise;
  }
  awaitPromiseFromDawn(
      result.id, wgpuDevicePopErrorScope(device, popErrorScopeCallback(result.id, webGpuThreadState().completionSink)));
  return result.promise;
}

namespace {

// Null means that there is nothing to do, which both callers accept silently. That happens for an
// event type other than exactly "uncapturederror", and for a receiver whose record holds no
// listener array.
JSObjectRef listenersFor(JSContextRef ctx, JSObjectRef thisObject, size_t count, const JSValueRef arguments[]) {
  if (scriptString(ctx, arg(ctx, count, arguments, 0)) != "uncapturederror") return nullptr;
  return receiverRecord(ctx, thisObject).errorListeners;
}

// Calls a script method on the listener array by looking it up by name, so the array is changed
// the way a script would change it. Null comes back if the member is not a function or if the call
// throws; the exception is dropped because no place for it is passed.
JSValueRef callArrayMethod(JSContextRef ctx, JSObjectRef array, const char* name, size_t count,
                           const JSValueRef* values) {
  JSObjectRef method = asObject(ctx, member(ctx, array, name));
  if (!method || !JSObjectIsFunction(ctx, method)) return nullptr;
  return JSObjectCallAsFunction(ctx, method, array, count, values, nullptr);
}

}  // namespace

JSValueRef addEventListener(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                            const JSValueRef arguments[], JSValueRef*) {
  if (JSObjectRef listeners = listenersFor(ctx, thisObject, count, arguments)) {
    JSValueRef listener = arg(ctx, count, arguments, 1);
    // Listeners are kept in the order they were added, since push appends.
    callArrayMethod(ctx, listeners, "push", 1, &listener);
  }
  return JSValueMakeUndefined(ctx);
}

JSValueRef removeEventListener(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                               const JSValueRef arguments[], JSValueRef*) {
  JSObjectRef listeners = listenersFor(ctx, thisObject, count, arguments);
  if (!listeners) return JSValueMakeUndefined(ctx);
  JSValueRef listener = arg(ctx, count, arguments, 1);
  // The length is read once. That is enough because the loop stops as soon as it has changed the
  // array.
  const uint32_t length = scriptLength(ctx, listeners);
  for (uint32_t i = 0; i < length; ++i) {
    // Strict equality means the same function object; a second function with the same text does
    // not match.
    if (!JSValueIsStrictEqual(ctx, element(ctx, listeners, i), listener)) continue;
    // The arguments are the start index and the number of elements to remove. With listeners [f,
    // g, f], removing f matches at index 0, calls splice(0, 1) and leaves [g, f].
    JSValueRef spliceArguments[] = {JSValueMakeNumber(ctx, i), JSValueMakeNumber(ctx, 1)};
    callArrayMethod(ctx, listeners, "splice", 2, spliceArguments);
    // Only the first match is removed. Going on would use an outdated length, since the later
    // elements have moved down by one.
    break;
  }
  return JSValueMakeUndefined(ctx);
}

JSValueRef destroyDevice(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t, const JSValueRef[],
                         JSValueRef*) {
  // The handle stays in the record, so later methods still find a device and call Dawn, which then
  // treats it as lost. Calling destroy again is allowed.
  if (WGPUDevice device = receiverRecord(ctx, thisObject).device.get()) wgpuDeviceDestroy(device);
  return JSValueMakeUndefined(ctx);
}

// Serves both pipeline classes and picks the Dawn call by the record's kind. The index is passed
// on unchecked: one beyond the pipeline's layouts becomes a Dawn validation error.
JSValueRef getBindGroupLayout(JSContextRef ctx, JSObjectRef, JSObjectRef thisObject, size_t count,
                              const JSValueRef arguments[], JSValueRef*) {
  GpuObject& pipeline = receiverRecord(ctx, thisObject);
  const uint32_t index = readUint32(ctx, arg(ctx, count, arguments, 0));
  auto record = std::make_unique<GpuObject>(GpuKind::bindGroupLayout);
  // The handle is tested in an inner if so that a render pipeline with an empty slot does not fall
  // through to the compute case.
  if (pipeline.kind == GpuKind::renderPipeline) {
    if (pipeline.renderPipeline)
      record->bindGroupLayout =
          BindGroupLayoutHandle::adopt(wgpuRenderPipelineGetBindGroupLayout(pipeline.renderPipeline.get(), index));
  } else if (pipeline.computePipeline) {
    // The else branch also receives records of other kinds, including the empty one; their
    // computePipeline slot is empty, so no Dawn call is made.
    record->bindGroupLayout =
        BindGroupLayoutHandle::adopt(wgpuComputePipelineGetBindGroupLayout(pipeline.computePipeline.get(), index));
  }
  // Logged rather than reported, since this method has no device at hand. The script still gets a
  // layout object, with an empty slot.
  if (!record->bindGroupLayout) logWebGpu("getBindGroupLayout: the receiver holds no pipeline");
  return wrap(ctx, std::move(record));
}

// Stands in the class table for methods that scripts may call but that have no effect here, such
// as the debug group calls of a render pass.
JSValueRef doNothing(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  return JSValueMakeUndefined(ctx);
}

}  // namespace methods
}  // namespace tarvo::webgpu
