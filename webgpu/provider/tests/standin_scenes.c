// What the stand-in module does with its WebGPU imports, the way the rendering module's code does
// it: descriptors in its own memory, handles for every object, releases when done.
#include "standin_imports.h"
#include "standin_layouts.h"

// The module's enum numbering, as the test's loader object names it.
enum {
  // These values go into descriptor fields as raw numbers, so they have to agree with the table by
  // which the host translates them.
  kFormatRgba8 = 22,
  kDimension2d = 2,
  kLoadClear = 2,
  kStoreStore = 1,
  kBufferStorage = 2,
  kTriangleList = 4,
  kFilterNearest = 1,
};
// Usage and stage bits as WebGPU numbers them.
enum { kMapRead = 1, kCopySrc = 4, kCopyDst = 8, kUniform = 64, kStorage = 128 };
enum { kStageCompute = 4 };
// Goes into sType, by which the host recognises the chained struct as WGSL source.
enum { kWgslChain = 6 };
// Marks a colour attachment as having no depth slice. Zero would not do, since it names the first
// slice of a 3D texture.
#define kDepthSliceUndefined 0xFFFFFFFFu

// A single static block, so its address stays the same for the life of the instance and each user
// of it overwrites what the previous one left.
static _Alignas(16) uint8_t scratchArea[4096];
EXPORT("scratch") uint32_t scratch(void) { return (uint32_t)(uintptr_t)scratchArea; }

// ---- thin calls ----
EXPORT("get_limits") uint32_t get_limits(uint32_t device, uint32_t address) {
  return wgpuDeviceGetLimits(device, address);
}
EXPORT("has_feature") uint32_t has_feature(uint32_t device, uint32_t feature) {
  return wgpuDeviceHasFeature(device, feature);
}
EXPORT("push_error_scope") void push_error_scope(uint32_t device, uint32_t filter) {
  wgpuDevicePushErrorScope(device, filter);
}
EXPORT("pop_error_scope") void pop_error_scope(uint32_t device, uint32_t callback, uint32_t userData) {
  wgpuDevicePopErrorScope(device, callback, userData);
}
// The 32-bit size is widened to the descriptor's 64-bit field. The descriptor lives on the stack,
// so its address is good only during the create call. The returned handle belongs to the caller.
EXPORT("buffer_create") uint32_t buffer_create(uint32_t device, uint32_t usage, uint32_t size, uint32_t mapped) {
  BufferDescriptor descriptor = {0, 0, usage, size, mapped};
  return wgpuDeviceCreateBuffer(device, (uint32_t)(uintptr_t)&descriptor);
}
EXPORT("buffer_range") uint32_t buffer_range(uint32_t buffer, uint32_t offset, uint32_t size) {
  return wgpuBufferGetMappedRange(buffer, offset, size);
}
EXPORT("buffer_const_range") uint32_t buffer_const_range(uint32_t buffer, uint32_t offset, uint32_t size) {
  return wgpuBufferGetConstMappedRange(buffer, offset, size);
}
EXPORT("buffer_map")
void buffer_map(uint32_t buffer, uint32_t mode, uint32_t offset, uint32_t size, uint32_t callback, uint32_t userData) {
  wgpuBufferMapAsync(buffer, mode, offset, size, callback, userData);
}
EXPORT("buffer_unmap") void buffer_unmap(uint32_t buffer) { wgpuBufferUnmap(buffer); }
EXPORT("buffer_destroy") void buffer_destroy(uint32_t buffer) { wgpuBufferDestroy(buffer); }
EXPORT("buffer_map_state") uint32_t buffer_map_state(uint32_t buffer) { return wgpuBufferGetMapState(buffer); }
EXPORT("buffer_size") uint64_t buffer_size(uint32_t buffer) { return wgpuBufferGetSize(buffer); }
EXPORT("buffer_usage") uint32_t buffer_usage(uint32_t buffer) { return wgpuBufferGetUsage(buffer); }
EXPORT("texture_create")
uint32_t texture_create(uint32_t device, uint32_t usage, uint32_t format, uint32_t width, uint32_t height,
                        uint32_t mips) {
  // Fixed choices are one layer, one sample and no extra view formats; the caller picks the rest.
  TextureDescriptor descriptor = {0, 0, usage, kDimension2d, width, height, 1, format, mips, 1, 0, 0};
  return wgpuDeviceCreateTexture(device, (uint32_t)(uintptr_t)&descriptor);
}
// 0 width, 1 height, 2 mip levels, 3 samples, 4 usage, 5 format.
EXPORT("texture_query") uint32_t texture_query(uint32_t texture, uint32_t which) {
  switch (which) {
    case 0: return wgpuTextureGetWidth(texture);
    case 1: return wgpuTextureGetHeight(texture);
    case 2: return wgpuTextureGetMipLevelCount(texture);
    case 3: return wgpuTextureGetSampleCount(texture);
    case 4: return wgpuTextureGetUsage(texture);
    // Takes 5 as well as any number outside the list, so an unknown selector yields the format and
    // not an error.
    default: return wgpuTextureGetFormat(texture);
  }
}
EXPORT("texture_view_create") uint32_t texture_view_create(uint32_t texture, uint32_t format, uint32_t baseMip) {
  // With both arguments zero the descriptor address is 0, which requests WebGPU's default view
  // over all mip levels. Otherwise the view covers exactly one level: format 0 with baseMip 1
  // shows level 1 alone.
  if (format == 0 && baseMip == 0) return wgpuTextureCreateView(texture, 0);
  TextureViewDescriptor descriptor = {0, 0, format, 0, baseMip, 1, 0, 1, 0};
  return wgpuTextureCreateView(texture, (uint32_t)(uintptr_t)&descriptor);
}
EXPORT("texture_destroy") void texture_destroy(uint32_t texture) { wgpuTextureDestroy(texture); }
EXPORT("sampler_create") uint32_t sampler_create(uint32_t device, uint32_t anisotropy) {
  // Zeros leave address modes, mipmap filter and compare unset for the host to default. The cast
  // keeps the low 16 bits of the anisotropy, so 65537 would arrive as 1.
  SamplerDescriptor descriptor = {
      0, 0, 0, 0, 0, kFilterNearest, kFilterNearest, 0, 0.0f, 32.0f, 0, (uint16_t)anisotropy};
  return wgpuDeviceCreateSampler(device, (uint32_t)(uintptr_t)&descriptor);
}
EXPORT("query_set_create") uint32_t query_set_create(uint32_t device, uint32_t type, uint32_t count) {
  QuerySetDescriptor descriptor = {0, 0, type, count};
  return wgpuDeviceCreateQuerySet(device, (uint32_t)(uintptr_t)&descriptor);
}
EXPORT("encoder_create") uint32_t encoder_create(uint32_t device) { return wgpuDeviceCreateCommandEncoder(device, 0); }
EXPORT("write_timestamp") void write_timestamp(uint32_t encoder, uint32_t querySet, uint32_t index) {
  wgpuCommandEncoderWriteTimestamp(encoder, querySet, index);
}
// Reads the four draw arguments from the start of the buffer, so it needs at least 16 bytes there
// and a pipeline already set on the pass.
EXPORT("draw_indirect") void draw_indirect(uint32_t pass, uint32_t buffer) {
  wgpuRenderPassEncoderDrawIndirect(pass, buffer, 0);
}
EXPORT("bind_group_with_buffer") uint32_t bind_group_with_buffer(uint32_t device, uint32_t layout, uint32_t buffer) {
  // Binds bytes 0 to 15 at binding 0. Both scenes fit this: the triangle's uniform is one vec4f
  // and the compute data is four u32 values, 16 bytes each.
  BindGroupEntry entry = {0, 0, buffer, 0, 16, 0, 0};
  BindGroupDescriptor descriptor = {0, 0, layout, 1, &entry};
  return wgpuDeviceCreateBindGroup(device, (uint32_t)(uintptr_t)&descriptor);
}

// Finishes the encoder, submits the one resulting command buffer and releases both, so callers
// must not use the encoder afterwards. Any pass has to be ended before this call, or finishing
// fails validation.
static void submitOne(uint32_t queue, uint32_t encoder) {
  uint32_t commands = wgpuCommandEncoderFinish(encoder, 0);
  // The address of the local variable serves as an array of length one.
  wgpuQueueSubmit(queue, 1, (uint32_t)(uintptr_t)&commands);
  wgpuCommandBufferRelease(commands);
  wgpuCommandEncoderRelease(encoder);
}

// Wraps the text in a chained source struct. Both structs are locals, so the host has to read them
// before the create call returns. The caller releases the module.
static uint32_t shaderModule(uint32_t device, const char* wgsl) {
  ShaderSourceChain chain = {0, kWgslChain, wgsl};
  ShaderModuleDescriptor descriptor = {&chain, 0};
  return wgpuDeviceCreateShaderModule(device, (uint32_t)(uintptr_t)&descriptor);
}

// Copies rows of `bytesPerRow` from a buffer into a texture and submits the copy.
EXPORT("copy_buffer_to_texture")
void copy_buffer_to_texture(uint32_t device, uint32_t queue, uint32_t buffer, uint32_t texture, uint32_t width,
                            uint32_t height, uint32_t bytesPerRow) {
  uint32_t encoder = wgpuDeviceCreateCommandEncoder(device, 0);
  // The layout starts at offset 0 with height rows per image. WebGPU wants bytesPerRow to be a
  // multiple of 256 when there are several rows, so an rgba8 texture 4 texels wide, with 16 bytes
  // of pixels per row, still needs 256.
  ImageCopyBuffer source = {0, {0, 0, bytesPerRow, height}, buffer};
  ImageCopyTexture destination = {0, texture, 0, 0, 0, 0, 0};
  Extent3D size = {width, height, 1};
  wgpuCommandEncoderCopyBufferToTexture(encoder, (uint32_t)(uintptr_t)&source, (uint32_t)(uintptr_t)&destination,
                                        (uint32_t)(uintptr_t)&size);
  submitOne(queue, encoder);
}

// The overrides a and b have no defaults, so a pipeline using fs must supply both. With a = 3 and
// b = 2, green and alpha both come out as 1.0. The corners are built into vs, so no vertex buffer
// is needed.
static const char kTriangleWgsl[] =
    "struct Colour { value: vec4f }\n"
    "@group(0) @binding(0) var<uniform> colour: Colour;\n"
    "override a: f32;\n"
    "override b: f32;\n"
    "@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {\n"
    "  var corners = array(vec2f(-0.5, -0.5), vec2f(0.5, -0.5), vec2f(0.0, 0.5));\n"
    "  return vec4f(corners[i], 0.0, 1.0);\n"
    "}\n"
    "@fragment fn fs() -> @location(0) vec4f { return vec4f(colour.value.r, a / 3.0, 0.0, b / 2.0); }\n";

// Draws a triangle whose red comes from a uniform buffer and whose green and alpha come from the
// pipeline constants a and b, over a blue clear, into the given view (an rgba8unorm texture).
EXPORT("draw_triangle") void draw_triangle(uint32_t device, uint32_t queue, uint32_t view) {
  uint32_t module = shaderModule(device, kTriangleWgsl);
  static const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  // The copy-destination bit is required for the queue write that fills the buffer.
  uint32_t uniform = buffer_create(device, kUniform | kCopyDst, 16, 0);
  wgpuQueueWriteBuffer(queue, uniform, 0, (uint32_t)(uintptr_t)red, 16);

  // Constant a appears twice, and the green channel tells which entry took effect: 3.0 gives 3 / 3
  // = 1.0, while 1.0 would give about 0.33. b gives an alpha of 2 / 2 = 1.0.
  ConstantEntry constants[3] = {{0, "a", 1.0}, {0, "b", 2.0}, {0, "a", 3.0}};
  // A null blend pointer means the shader's colour replaces the clear colour instead of mixing
  // with it; 0xF writes all four channels.
  ColorTargetState target = {0, kFormatRgba8, 0, 0xF};
  FragmentState fragment = {{0, module, "fs", 3, constants}, 1, &target};
  // Zeroing leaves the layout handle at 0, so the bind group layout is derived from the shader,
  // and leaves out vertex buffers, depth state and the primitive chain.
  RenderPipelineDescriptor pipelineDescriptor = {0};
  // vs uses neither a nor b, so its stage passes no constants.
  pipelineDescriptor.vertex = (ProgrammableStage){0, module, "vs", 0, 0};
  pipelineDescriptor.topology = kTriangleList;
  pipelineDescriptor.sampleCount = 1;
  // A mask left at zero would discard every sample and the triangle would not appear.
  pipelineDescriptor.sampleMask = 0xFFFFFFFFu;
  pipelineDescriptor.fragment = &fragment;
  uint32_t pipeline = wgpuDeviceCreateRenderPipeline(device, (uint32_t)(uintptr_t)&pipelineDescriptor);
  // A derived layout fits only the pipeline it came from, so the bind group has to be built from
  // this handle. It is a reference of its own, released below.
  uint32_t layout = wgpuRenderPipelineGetBindGroupLayout(pipeline, 0);
  uint32_t group = bind_group_with_buffer(device, layout, uniform);

  uint32_t encoder = wgpuDeviceCreateCommandEncoder(device, 0);
  ColorAttachment attachment = {0, view, kDepthSliceUndefined, 0, kLoadClear, kStoreStore, {0.0, 0.0, 1.0, 1.0}};
  RenderPassDescriptor passDescriptor = {0, 0, 1, &attachment, 0, 0, 0};
  uint32_t pass = wgpuCommandEncoderBeginRenderPass(encoder, (uint32_t)(uintptr_t)&passDescriptor);
  wgpuRenderPassEncoderSetPipeline(pass, pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, 0);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  // The pass must end before submitOne finishes the encoder; releasing the handle alone does not
  // end it.
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
  submitOne(queue, encoder);

  // Releasing straight after the submit is fine, as WebGPU keeps resources alive for work already
  // queued. The view came from the caller and is left alone.
  wgpuBindGroupRelease(group);
  wgpuBindGroupLayoutRelease(layout);
  wgpuRenderPipelineRelease(pipeline);
  wgpuShaderModuleRelease(module);
  wgpuBufferRelease(uniform);
}

// Each of the four invocations in a workgroup doubles the element at its own index, so no two
// touch the same value.
static const char kDoubleWgsl[] =
    "@group(0) @binding(0) var<storage, read_write> values: array<u32>;\n"
    "@compute @workgroup_size(4) fn main(@builtin(global_invocation_id) id: vec3u) { values[id.x] *= 2u; }\n";

// Doubles four numbers with a compute pipeline on an explicit layout; returns a mappable buffer
// that receives the result.
EXPORT("compute_double") uint32_t compute_double(uint32_t device, uint32_t queue) {
  // The expected result is 2, 4, 6 and 80000. The last one exceeds 65535, so it comes back intact
  // only if full 32-bit values survive the trip.
  static const uint32_t input[4] = {1, 2, 3, 40000};
  uint32_t data = buffer_create(device, kStorage | kCopySrc | kCopyDst, 16, 0);
  wgpuQueueWriteBuffer(queue, data, 0, (uint32_t)(uintptr_t)input, 16);
  // WebGPU lets a map-read buffer be combined with copy-destination usage only, so the shader
  // works on data and the outcome is copied over here.
  uint32_t result = buffer_create(device, kMapRead | kCopyDst, 16, 0);

  // Only the buffer part gets a type; the zeroed sampler, texture and storage texture parts mark
  // those kinds as absent. The binding number stays 0, matching the shader.
  BindGroupLayoutEntry entry = {0};
  entry.visibility = kStageCompute;
  entry.buffer.type = kBufferStorage;
  BindGroupLayoutDescriptor layoutDescriptor = {0, 0, 1, &entry};
  uint32_t groupLayout = wgpuDeviceCreateBindGroupLayout(device, (uint32_t)(uintptr_t)&layoutDescriptor);
  // The single layout handle is passed by address as an array of length one, and its position
  // makes it group 0.
  PipelineLayoutDescriptor pipelineLayoutDescriptor = {0, 0, 1, &groupLayout};
  uint32_t pipelineLayout = wgpuDeviceCreatePipelineLayout(device, (uint32_t)(uintptr_t)&pipelineLayoutDescriptor);
  uint32_t module = shaderModule(device, kDoubleWgsl);
  ComputePipelineDescriptor pipelineDescriptor = {0, 0, pipelineLayout, {0, module, "main", 0, 0}};
  uint32_t pipeline = wgpuDeviceCreateComputePipeline(device, (uint32_t)(uintptr_t)&pipelineDescriptor);
  uint32_t group = bind_group_with_buffer(device, groupLayout, data);

  uint32_t encoder = wgpuDeviceCreateCommandEncoder(device, 0);
  uint32_t pass = wgpuCommandEncoderBeginComputePass(encoder, 0);
  wgpuComputePassEncoderSetPipeline(pass, pipeline);
  wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, 0);
  // One workgroup of size 4 covers the indices 0 to 3, which is the whole buffer.
  wgpuComputePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
  wgpuComputePassEncoderEnd(pass);
  wgpuComputePassEncoderRelease(pass);
  // Copies cannot be recorded inside a pass, so this comes after its end. Being later in the same
  // encoder, it sees the doubled values.
  wgpuCommandEncoderCopyBufferToBuffer(encoder, data, 0, result, 0, 16);
  submitOne(queue, encoder);

  wgpuBindGroupRelease(group);
  wgpuComputePipelineRelease(pipeline);
  wgpuShaderModuleRelease(module);
  wgpuPipelineLayoutRelease(pipelineLayout);
  wgpuBindGroupLayoutRelease(groupLayout);
  wgpuBufferRelease(data);
  // The result buffer is the one object not released here: its handle passes to the caller, who
  // maps it to read the numbers.
  return result;
}

// The caller owns the module; it can be passed to render_pipeline_async and is given back through
// shader_release.
EXPORT("triangle_shader") uint32_t triangle_shader(uint32_t device) { return shaderModule(device, kTriangleWgsl); }

// The triangle's pipeline made asynchronously; the module's callback receives it.
EXPORT("render_pipeline_async")
void render_pipeline_async(uint32_t device, uint32_t module, uint32_t callback, uint32_t userData) {
  // Each constant is named once here, giving green 3 / 3 = 1.0 and alpha 2 / 2 = 1.0.
  ConstantEntry constants[2] = {{0, "a", 3.0}, {0, "b", 2.0}};
  ColorTargetState target = {0, kFormatRgba8, 0, 0xF};
  FragmentState fragment = {{0, module, "fs", 2, constants}, 1, &target};
  RenderPipelineDescriptor descriptor = {0};
  descriptor.vertex = (ProgrammableStage){0, module, "vs", 0, 0};
  descriptor.topology = kTriangleList;
  descriptor.sampleCount = 1;
  descriptor.sampleMask = 0xFFFFFFFFu;
  descriptor.fragment = &fragment;
  // The descriptor and everything it points to are locals that vanish when this function returns,
  // so the host has to read them during the call, not when the pipeline is ready. The module
  // handle stays with the caller.
  wgpuDeviceCreateRenderPipelineAsync(device, (uint32_t)(uintptr_t)&descriptor, callback, userData);
}
EXPORT("shader_release") void shader_release(uint32_t module) { wgpuShaderModuleRelease(module); }
