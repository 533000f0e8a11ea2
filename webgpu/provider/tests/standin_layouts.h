/*
 * Describes the descriptor structs that the module builds in its memory and passes to the host by
 * address. Handles, enums and chain links are 32-bit words, and arrays or nested structs are
 * reached through pointers that also take four bytes on wasm32. Fields of type uint64_t or double
 * align to eight bytes, which opens gaps that the host has to skip. The compile-time assertions at
 * the end tie chosen offsets and sizes to fixed numbers, so a reordered field or a target with
 * 64-bit pointers stops the build instead of shifting what the host reads.
 */
#pragma once
// The rendering module's WebGPU structures in its own 32-bit layout, as the stand-in fills them.
// The offsets are the contract with the bridge; each is pinned below.
#include <stddef.h>
#include <stdint.h>

// The three leading words end at byte 12, but size needs 8-byte alignment, so it starts at 16 and
// mappedAtCreation follows at 24.
typedef struct {
  uint32_t next, label, usage;
  uint64_t size;
  uint32_t mappedAtCreation;
} BufferDescriptor;
typedef struct {
  uint32_t next, label, usage, dimension, width, height, depthOrArrayLayers, format, mipLevelCount, sampleCount,
      viewFormatCount, viewFormats;
} TextureDescriptor;
typedef struct {
  uint32_t next, label, format, dimension, baseMipLevel, mipLevelCount, baseArrayLayer, arrayLayerCount, aspect;
} TextureViewDescriptor;
// Eight words and two floats fill bytes 0 to 39, which puts compare at 40. maxAnisotropy takes
// only two bytes at 44, so a 32-bit read there would also pick up padding.
typedef struct {
  uint32_t next, label, addressModeU, addressModeV, addressModeW, magFilter, minFilter, mipmapFilter;
  float lodMinClamp, lodMaxClamp;
  uint32_t compare;
  uint16_t maxAnisotropy;
} SamplerDescriptor;
typedef struct {
  uint32_t next, type, hasDynamicOffset;
  uint64_t minBindingSize;
} BufferBindingLayout;
typedef struct {
  uint32_t next, type;
} SamplerBindingLayout;
typedef struct {
  uint32_t next, sampleType, viewDimension, multisampled;
} TextureBindingLayout;
typedef struct {
  uint32_t next, access, format, viewDimension;
} StorageTextureBindingLayout;
// Holds the four kinds of binding side by side; the kind in use is the one whose type field is
// set, and the others stay zero. The buffer part begins at 16, not 12, because its 64-bit member
// raises its alignment.
typedef struct {
  uint32_t next, binding, visibility;
  BufferBindingLayout buffer;
  SamplerBindingLayout sampler;
  TextureBindingLayout texture;
  StorageTextureBindingLayout storageTexture;
} BindGroupLayoutEntry;
typedef struct {
  uint32_t next, label, entryCount;
  const BindGroupLayoutEntry* entries;
} BindGroupLayoutDescriptor;
typedef struct {
  uint32_t next, label, count;
  const uint32_t* layouts;
} PipelineLayoutDescriptor;
// One entry can name a buffer, a sampler or a texture view, with 0 in the handles that do not
// apply. offset and size matter only for a buffer.
typedef struct {
  uint32_t next, binding, buffer;
  uint64_t offset, size;
  uint32_t sampler, textureView;
} BindGroupEntry;
typedef struct {
  uint32_t next, label, layout, entryCount;
  const BindGroupEntry* entries;
} BindGroupDescriptor;
// An extension struct: the first two words are the link to the next one and the tag that tells the
// host how to read the rest. The code is a NUL-terminated string without a length.
typedef struct {
  uint32_t next, sType;
  const char* code;
} ShaderSourceChain;
// The shader text is not a member; it hangs off the chain pointer, so a descriptor with a null
// chain carries no source.
typedef struct {
  const ShaderSourceChain* chain;
  uint32_t label;
} ShaderModuleDescriptor;
typedef struct {
  uint32_t next;
  const char* key;
  double value;
} ConstantEntry;
// Five words without padding, 20 bytes, so it can sit inside the pipeline structs at any 4-byte
// boundary. The vertex, fragment and compute stages share it.
typedef struct {
  uint32_t next, module;
  const char* entryPoint;
  uint32_t constantCount;
  const ConstantEntry* constants;
} ProgrammableStage;
typedef struct {
  uint32_t format;
  uint64_t offset;
  uint32_t shaderLocation;
} VertexAttribute;
// The 64-bit stride makes the size a multiple of eight: the members end at byte 20 and the array
// step is 24.
typedef struct {
  uint64_t arrayStride;
  uint32_t stepMode, attributeCount;
  const VertexAttribute* attributes;
} VertexBufferLayout;
typedef struct {
  uint32_t operation, srcFactor, dstFactor;
} BlendComponent;
typedef struct {
  BlendComponent color, alpha;
} BlendState;
typedef struct {
  uint32_t next, format;
  const BlendState* blend;
  uint32_t writeMask;
} ColorTargetState;
typedef struct {
  ProgrammableStage stage;
  uint32_t targetCount;
  const ColorTargetState* targets;
} FragmentState;
typedef struct {
  uint32_t compare, failOp, depthFailOp, passOp;
} StencilFaceState;
typedef struct {
  uint32_t next, format, depthWriteEnabled, depthCompare;
  StencilFaceState stencilFront, stencilBack;
  uint32_t stencilReadMask, stencilWriteMask;
  int32_t depthBias;
  float depthBiasSlopeScale, depthBiasClamp;
} DepthStencilState;
typedef struct {
  uint32_t next, sType, value;
} PrimitiveDepthClipControl;
// The primitive and multisample states are written out flat instead of as nested structs.
// primitiveChain and multisampleNext are the chain links that open those two groups.
typedef struct {
  uint32_t next, label, layout;
  ProgrammableStage vertex;
  uint32_t bufferCount;
  const VertexBufferLayout* buffers;
  const PrimitiveDepthClipControl* primitiveChain;
  uint32_t topology, stripIndexFormat, frontFace, cullMode;
  const DepthStencilState* depthStencil;
  uint32_t multisampleNext, sampleCount, sampleMask, alphaToCoverage;
  const FragmentState* fragment;
} RenderPipelineDescriptor;
typedef struct {
  uint32_t next, label, layout;
  ProgrammableStage compute;
} ComputePipelineDescriptor;
// Six words take 24 bytes, already a multiple of eight, so the four clear doubles follow without a
// gap and the size is 24 + 32 = 56.
typedef struct {
  uint32_t next, view, depthSlice, resolveTarget, loadOp, storeOp;
  double clear[4];
} ColorAttachment;
typedef struct {
  uint32_t view, depthLoadOp, depthStoreOp;
  float depthClearValue;
  uint32_t depthReadOnly, stencilLoadOp, stencilStoreOp, stencilClearValue, stencilReadOnly;
} DepthStencilAttachment;
typedef struct {
  uint32_t querySet, beginningOfPassWriteIndex, endOfPassWriteIndex;
} TimestampWrites;
typedef struct {
  uint32_t next, label, colorAttachmentCount;
  const ColorAttachment* colorAttachments;
  const DepthStencilAttachment* depthStencilAttachment;
  uint32_t occlusionQuerySet;
  const TimestampWrites* timestampWrites;
} RenderPassDescriptor;
typedef struct {
  uint32_t next;
  uint64_t offset;
  uint32_t bytesPerRow, rowsPerImage;
} TexelCopyBufferLayout;
// The nested layout aligns to eight and starts at byte 8. Its own offset member is 8 further on,
// at 16, and buffer comes after the 24-byte layout, at 32.
typedef struct {
  uint32_t next;
  TexelCopyBufferLayout layout;
  uint32_t buffer;
} ImageCopyBuffer;
typedef struct {
  uint32_t next, texture, mipLevel, x, y, z, aspect;
} ImageCopyTexture;
typedef struct {
  uint32_t width, height, depthOrArrayLayers;
} Extent3D;
typedef struct {
  uint32_t next, label, type, count;
} QuerySetDescriptor;

_Static_assert(offsetof(BufferDescriptor, size) == 16 && offsetof(BufferDescriptor, mappedAtCreation) == 24, "buffer");
_Static_assert(offsetof(TextureDescriptor, viewFormats) == 44, "texture");
_Static_assert(offsetof(SamplerDescriptor, compare) == 40 && offsetof(SamplerDescriptor, maxAnisotropy) == 44,
               "sampler");
// Sums up as 16 + 24 = 40 for the sampler, + 8 = 48 for the texture, + 16 = 64 for the storage
// texture, + 16 = 80 in total. The checked members sit one word into their parts, after next.
_Static_assert(offsetof(BindGroupLayoutEntry, buffer.type) == 20 &&
                   offsetof(BindGroupLayoutEntry, buffer.minBindingSize) == 32 &&
                   offsetof(BindGroupLayoutEntry, sampler.type) == 44 &&
                   offsetof(BindGroupLayoutEntry, texture.sampleType) == 52 &&
                   offsetof(BindGroupLayoutEntry, storageTexture.access) == 68 && sizeof(BindGroupLayoutEntry) == 80,
               "layout entry");
_Static_assert(offsetof(BindGroupEntry, offset) == 16 && offsetof(BindGroupEntry, sampler) == 32 &&
                   sizeof(BindGroupEntry) == 40,
               "group entry");
_Static_assert(sizeof(ConstantEntry) == 16 && sizeof(ProgrammableStage) == 20, "stage");
_Static_assert(sizeof(VertexBufferLayout) == 24 && sizeof(VertexAttribute) == 24 &&
                   offsetof(VertexAttribute, shaderLocation) == 16,
               "vertex");
// The vertex stage occupies bytes 12 to 31, so any change to ProgrammableStage moves every member
// from bufferCount on.
_Static_assert(offsetof(RenderPipelineDescriptor, vertex) == 12 &&
                   offsetof(RenderPipelineDescriptor, bufferCount) == 32 &&
                   offsetof(RenderPipelineDescriptor, primitiveChain) == 40 &&
                   offsetof(RenderPipelineDescriptor, depthStencil) == 60 &&
                   offsetof(RenderPipelineDescriptor, sampleCount) == 68 &&
                   offsetof(RenderPipelineDescriptor, fragment) == 80,
               "render pipeline");
_Static_assert(offsetof(FragmentState, targetCount) == 20 && sizeof(ColorTargetState) == 16 && sizeof(BlendState) == 24,
               "fragment");
_Static_assert(offsetof(DepthStencilState, stencilFront) == 16 && offsetof(DepthStencilState, depthBiasClamp) == 64,
               "depth");
_Static_assert(offsetof(ComputePipelineDescriptor, compute) == 12, "compute");
_Static_assert(sizeof(ColorAttachment) == 56 && offsetof(ColorAttachment, clear) == 24, "color attachment");
_Static_assert(offsetof(RenderPassDescriptor, timestampWrites) == 24, "render pass");
_Static_assert(offsetof(ImageCopyBuffer, layout.offset) == 16 && offsetof(ImageCopyBuffer, buffer) == 32,
               "copy buffer");
_Static_assert(offsetof(ImageCopyTexture, aspect) == 24, "copy texture");
