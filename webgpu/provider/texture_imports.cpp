// Textures, views and samplers: creation from the module's descriptors, and the texture shape the
// slot records for the module's queries.
#include "module_memory.h"
#include "object_imports.h"
#include "slot_handles.h"

#include <vector>

namespace tarvo::webgpu::ck {
namespace {

// The slot's record was filled by deviceCreateTexture, so the shape queries below read from it
// without calling Dawn.
GpuObject& liveTexture(Gpu& gpu, uint32_t texture) { return liveSlot(gpu, texture, GpuKind::texture).object(); }

}  // namespace

// Translates the module's 48-byte descriptor into Dawn's, creates the texture, then copies the
// requested shape into the slot's record. The textureGet functions answer from that copy, so a
// field added here needs both its read and its record line.
uint32_t deviceCreateTexture(Gpu& gpu, uint32_t device, uint32_t descriptor) {
  // 48 bytes reach exactly to the end of the last field read, the view format pointer at offset
  // 44.
  ModuleRecord read(gpu, descriptor, 48);
  WGPUTextureDescriptor dawn = WGPU_TEXTURE_DESCRIPTOR_INIT;
  dawn.usage = read.u32(8);
  dawn.dimension = moduleEnum(gpu, CkEnum::TextureDimension, read.u32(12), WGPUTextureDimension_2D);
  dawn.size = {read.u32(16), read.u32(20), read.u32(24)};
  dawn.format = moduleEnum(gpu, CkEnum::TextureFormat, read.u32(28), WGPUTextureFormat_RGBA8Unorm);
  dawn.mipLevelCount = read.u32(32);
  dawn.sampleCount = read.u32(36);
  const uint32_t viewFormatCount = read.u32(40);
  std::vector<WGPUTextureFormat> viewFormats;
  // With a count of zero the pointer at offset 44 is never read, so the module may leave anything
  // there.
  if (viewFormatCount != 0) {
    // The count is widened before the multiplication: 0x40000000 formats times 4 would wrap to 0
    // in 32 bits, and the range asked for would be empty while the loop still ran over every
    // entry.
    ModuleRecord formats(gpu, read.u32(44), uint64_t{viewFormatCount} * 4);
    viewFormats.reserve(viewFormatCount);
    for (uint32_t i = 0; i < viewFormatCount; ++i)
      viewFormats.push_back(moduleEnum(gpu, CkEnum::TextureFormat, formats.u32(i * 4), WGPUTextureFormat_RGBA8Unorm));
  }
  dawn.viewFormatCount = viewFormats.size();
  // Points into the local vector, which must stay alive and unchanged until
  // wgpuDeviceCreateTexture has returned.
  dawn.viewFormats = viewFormats.data();
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  AllocatedSlot made = storeCreated<GpuKind::texture>(gpu, wgpuDeviceCreateTexture(raw, &dawn));
  GpuObject& record = made.slot.object();
  record.width = dawn.size.width;
  record.height = dawn.size.height;
  record.depthOrArrayLayers = dawn.size.depthOrArrayLayers;
  record.mipLevelCount = dawn.mipLevelCount;
  record.sampleCount = dawn.sampleCount;
  record.usage = read.u32(8);
  record.format = dawn.format;
  record.dimension = dawn.dimension;
  return made.handle;
}

// A zero descriptor is allowed and means the defaults set first. Otherwise each default is
// overwritten by the module's value, so both paths reach Dawn with a fully set descriptor.
uint32_t deviceCreateSampler(Gpu& gpu, uint32_t device, uint32_t descriptor) {
  WGPUSamplerDescriptor dawn = WGPU_SAMPLER_DESCRIPTOR_INIT;
  dawn.addressModeU = dawn.addressModeV = dawn.addressModeW = WGPUAddressMode_ClampToEdge;
  dawn.magFilter = dawn.minFilter = WGPUFilterMode_Nearest;
  dawn.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  dawn.lodMinClamp = 0;
  dawn.lodMaxClamp = 32;
  dawn.compare = WGPUCompareFunction_Undefined;
  if (descriptor != 0) {
    // The last field read is the compare function at offset 40, so 44 bytes are enough.
    ModuleRecord read(gpu, descriptor, 44);  // the anisotropy after it is not read
    dawn.addressModeU = moduleEnum(gpu, CkEnum::AddressMode, read.u32(8), WGPUAddressMode_ClampToEdge);
    dawn.addressModeV = moduleEnum(gpu, CkEnum::AddressMode, read.u32(12), WGPUAddressMode_ClampToEdge);
    dawn.addressModeW = moduleEnum(gpu, CkEnum::AddressMode, read.u32(16), WGPUAddressMode_ClampToEdge);
    dawn.magFilter = moduleEnum(gpu, CkEnum::FilterMode, read.u32(20), WGPUFilterMode_Nearest);
    dawn.minFilter = moduleEnum(gpu, CkEnum::FilterMode, read.u32(24), WGPUFilterMode_Nearest);
    dawn.mipmapFilter = moduleEnum(gpu, CkEnum::MipmapFilterMode, read.u32(28), WGPUMipmapFilterMode_Nearest);
    dawn.lodMinClamp = read.f32(32);
    dawn.lodMaxClamp = read.f32(36);
    dawn.compare = moduleEnum(gpu, CkEnum::CompareFunction, read.u32(40), WGPUCompareFunction_Undefined);
  }
  // Set after the branch so that it holds with and without a module descriptor.
  dawn.maxAnisotropy = 1;  // the module's anisotropy is not passed on
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  return storeCreated<GpuKind::sampler>(gpu, wgpuDeviceCreateSampler(raw, &dawn)).handle;
}

// A zero descriptor passes null to Dawn, which then derives the whole view from the texture. In
// that case the local descriptor goes unused.
uint32_t textureCreateView(Gpu& gpu, uint32_t texture, uint32_t descriptor) {
  WGPUTextureViewDescriptor dawn = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  if (descriptor != 0) {
    ModuleRecord read(gpu, descriptor, 36);
    // Undefined, here and for the dimension, leaves the choice to Dawn, which infers it from the
    // texture.
    dawn.format = moduleEnum(gpu, CkEnum::TextureFormat, read.u32(8), WGPUTextureFormat_Undefined);
    dawn.dimension = moduleEnum(gpu, CkEnum::TextureViewDimension, read.u32(12), WGPUTextureViewDimension_Undefined);
    dawn.baseMipLevel = read.u32(16);
    // The counts go through unchanged: 0xFFFFFFFF is webgpu.h's undefined count, meaning the
    // levels or layers that remain after the base.
    dawn.mipLevelCount = read.u32(20);
    dawn.baseArrayLayer = read.u32(24);
    dawn.arrayLayerCount = read.u32(28);
    dawn.aspect = moduleEnum(gpu, CkEnum::TextureAspect, read.u32(32), WGPUTextureAspect_All);
    dawn.usage = WGPUTextureUsage_None;  // the texture's own usage
  }
  WGPUTexture raw = liveObject<GpuKind::texture>(gpu, texture);
  WGPUTextureView view = wgpuTextureCreateView(raw, descriptor != 0 ? &dawn : nullptr);
  return storeCreated<GpuKind::textureView>(gpu, view).handle;
}

// Only Dawn's texture is destroyed. The slot is not released here, so its recorded shape is left
// in place.
void textureDestroy(Gpu& gpu, uint32_t texture) { wgpuTextureDestroy(liveObject<GpuKind::texture>(gpu, texture)); }

// Maps the recorded Dawn format back to the module's own number; 0xFFFFFFFF is the answer when
// there is no such number.
uint32_t textureGetFormat(Gpu& gpu, uint32_t texture) {
  return moduleTextureFormat(gpu, liveTexture(gpu, texture).format).value_or(0xFFFFFFFF);
}
uint32_t textureGetWidth(Gpu& gpu, uint32_t texture) { return liveTexture(gpu, texture).width; }
uint32_t textureGetHeight(Gpu& gpu, uint32_t texture) { return liveTexture(gpu, texture).height; }
uint32_t textureGetMipLevelCount(Gpu& gpu, uint32_t texture) { return liveTexture(gpu, texture).mipLevelCount; }
uint32_t textureGetSampleCount(Gpu& gpu, uint32_t texture) { return liveTexture(gpu, texture).sampleCount; }
// The recorded bits came from a 32-bit read, so the narrowing cast loses none of them.
uint32_t textureGetUsage(Gpu& gpu, uint32_t texture) { return static_cast<uint32_t>(liveTexture(gpu, texture).usage); }
// The label is dropped, but the handle still goes through the same lookup as in the queries.
void textureSetLabel(Gpu& gpu, uint32_t texture, uint32_t) { liveTexture(gpu, texture); }
void textureViewSetLabel(Gpu& gpu, uint32_t view, uint32_t) { liveSlot(gpu, view, GpuKind::textureView); }

}  // namespace tarvo::webgpu::ck
