// Bind group layouts, pipeline layouts, bind groups and shader modules from the module's
// descriptors. Handles are looked up in reading order: entries, then the descriptor's own, then
// the device; the first bad one ends the call before Dawn is asked for anything.
#include "descriptor_reading.h"
#include "module_memory.h"
#include "object_imports.h"
#include "slot_handles.h"

#include <vector>

namespace tarvo::webgpu::ck {
namespace {

// Turns fixed-layout records in the module's memory into Dawn descriptors, makes the object and
// returns the handle under which storeCreated keeps it. Each create function reads its record
// through ModuleRecord, resolves the handles in it to borrowed Dawn objects, and looks up the
// device just before the create call. Lists are gathered in local vectors that the descriptor only
// points into, so they must live until that call returns.
constexpr uint32_t kLayoutEntrySize = 80;
constexpr uint32_t kGroupEntrySize = 40;
constexpr uint32_t kWgslSourceType = 6;

}  // namespace

// The words at offsets 20, 44, 52 and 68 each switch one binding part on. Zero leaves that part at
// its starting value and its other fields unread; the four tests are independent, so a record that
// sets two parts passes both on.
WGPUBindGroupLayoutEntry readModuleLayoutEntry(Gpu& gpu, uint32_t address) {
  ModuleRecord read(gpu, address, kLayoutEntrySize);
  // Every binding part starts unused; only the view dimensions start as "2d".
  WGPUBindGroupLayoutEntry entry{};
  entry.texture.viewDimension = WGPUTextureViewDimension_2D;
  entry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
  entry.binding = read.u32(4);
  entry.visibility = read.u32(8);
  if (const uint32_t type = read.u32(20)) {
    entry.buffer.type = moduleEnum(gpu, CkEnum::BufferBindingType, type, WGPUBufferBindingType_Uniform);
    entry.buffer.hasDynamicOffset = read.u32(24) != 0;
    // A 64-bit field filling bytes 32 to 39; bytes 28 to 31 are not read.
    entry.buffer.minBindingSize = read.u64(32);
  }
  if (const uint32_t type = read.u32(44))
    entry.sampler.type = moduleEnum(gpu, CkEnum::SamplerBindingType, type, WGPUSamplerBindingType_Filtering);
  if (const uint32_t type = read.u32(52)) {
    entry.texture.sampleType = moduleEnum(gpu, CkEnum::TextureSampleType, type, WGPUTextureSampleType_Float);
    entry.texture.viewDimension =
        moduleEnum(gpu, CkEnum::TextureViewDimension, read.u32(56), WGPUTextureViewDimension_2D);
    entry.texture.multisampled = read.u32(60) != 0;
  }
  if (const uint32_t access = read.u32(68)) {
    entry.storageTexture.access =
        moduleEnum(gpu, CkEnum::StorageTextureAccess, access, WGPUStorageTextureAccess_WriteOnly);
    entry.storageTexture.format = moduleEnum(gpu, CkEnum::TextureFormat, read.u32(72), WGPUTextureFormat_RGBA8Unorm);
    entry.storageTexture.viewDimension =
        moduleEnum(gpu, CkEnum::TextureViewDimension, read.u32(76), WGPUTextureViewDimension_2D);
  }
  return entry;
}

uint32_t deviceCreateBindGroupLayout(Gpu& gpu, uint32_t device, uint32_t descriptor) {
  ModuleRecord read(gpu, descriptor, 16);
  const uint32_t count = read.u32(8);
  const uint32_t entries = read.u32(12);
  // Covers the whole array before `count` sizes a reservation, so keep it ahead of the reserve.
  // The product is taken in 64 bits because 60,000,000 entries of 80 bytes come to 4,800,000,000,
  // which would wrap in 32.
  moduleBytes(gpu, entries, uint64_t{count} * kLayoutEntrySize);
  std::vector<WGPUBindGroupLayoutEntry> list;
  list.reserve(count);
  // Records lie back to back: with `entries` at 1000 they are read at 1000, 1080, 1160 and so on.
  for (uint32_t i = 0; i < count; ++i) list.push_back(readModuleLayoutEntry(gpu, entries + i * kLayoutEntrySize));
  WGPUBindGroupLayoutDescriptor dawn = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  dawn.entryCount = list.size();
  dawn.entries = list.data();
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  return storeCreated<GpuKind::bindGroupLayout>(gpu, wgpuDeviceCreateBindGroupLayout(raw, &dawn)).handle;
}

uint32_t deviceCreatePipelineLayout(Gpu& gpu, uint32_t device, uint32_t descriptor) {
  ModuleRecord read(gpu, descriptor, 16);
  const uint32_t count = read.u32(8);
  ModuleRecord handles(gpu, read.u32(12), uint64_t{count} * 4);
  std::vector<WGPUBindGroupLayout> list;
  list.reserve(count);
  // A layout's position is its bind group index, so a zero handle must keep its place: handles 5,
  // 0, 7 describe groups 0 and 2 and leave group 1 empty.
  for (uint32_t i = 0; i < count; ++i)
    list.push_back(optionalObject<GpuKind::bindGroupLayout>(gpu, handles.u32(i * 4)));  // 0 stays an empty entry
  WGPUPipelineLayoutDescriptor dawn = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  dawn.bindGroupLayoutCount = list.size();
  dawn.bindGroupLayouts = list.data();
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  return storeCreated<GpuKind::pipelineLayout>(gpu, wgpuDeviceCreatePipelineLayout(raw, &dawn)).handle;
}

uint32_t deviceCreateBindGroup(Gpu& gpu, uint32_t device, uint32_t descriptor) {
  ModuleRecord read(gpu, descriptor, 20);
  // The count and array address sit at 12 and 16 here, not at 8 and 12 as in the layout
  // descriptors, because the layout handle comes before them.
  const uint32_t count = read.u32(12);
  const uint32_t entries = read.u32(16);
  moduleBytes(gpu, entries, uint64_t{count} * kGroupEntrySize);
  std::vector<WGPUBindGroupEntry> list;
  list.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ModuleRecord entry(gpu, entries + i * kGroupEntrySize, kGroupEntrySize);
    WGPUBindGroupEntry dawn = WGPU_BIND_GROUP_ENTRY_INIT;
    dawn.binding = entry.u32(4);
    // These values stay for samplers and views; only a buffer entry reads its range from the
    // record.
    dawn.offset = 0;
    dawn.size = WGPU_WHOLE_SIZE;
    // One resource per entry: a buffer first, then a sampler, then a texture view.
    if (const uint32_t buffer = entry.u32(8)) {
      dawn.buffer = liveObject<GpuKind::buffer>(gpu, buffer);
      dawn.offset = entry.u64(16);
      // Passed on unchanged: a size with all 64 bits set already equals WGPU_WHOLE_SIZE.
      dawn.size = entry.u64(24);
    } else if (const uint32_t sampler = entry.u32(32)) {
      dawn.sampler = liveObject<GpuKind::sampler>(gpu, sampler);
    } else if (const uint32_t view = entry.u32(36)) {
      dawn.textureView = liveObject<GpuKind::textureView>(gpu, view);
    }
    // An entry with no resource is still added, so Dawn sees as many entries as the module listed.
    list.push_back(dawn);
  }
  WGPUBindGroupDescriptor dawn = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  // Unlike the device, the layout may be zero, and Dawn then gets a null layout.
  dawn.layout = optionalObject<GpuKind::bindGroupLayout>(gpu, read.u32(8));
  dawn.entryCount = list.size();
  dawn.entries = list.data();
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  return storeCreated<GpuKind::bindGroup>(gpu, wgpuDeviceCreateBindGroup(raw, &dawn)).handle;
}

uint32_t deviceCreateShaderModule(Gpu& gpu, uint32_t device, uint32_t descriptor) {
  std::string_view code = "";
  const uint32_t chain = ModuleRecord(gpu, descriptor, 4).u32(0);
  if (chain != 0) {
    // Only the first record of the chain is looked at: its type is at offset 4 and the address of
    // the text at 8. A link to a further record is not followed.
    ModuleRecord source(gpu, chain, 12);
    if (source.u32(4) == kWgslSourceType && source.u32(8) != 0) code = moduleText(gpu, source.u32(8));
  }
  // Another source type, or none, compiles as empty WGSL: Dawn reports it through the device.
  WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
  wgsl.code = {code.data(), code.size()};
  WGPUShaderModuleDescriptor dawn = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  // Dawn reaches the source through this pointer, so `wgsl` and the text it views must outlast the
  // create call. The initializer has already set the chain's type.
  dawn.nextInChain = &wgsl.chain;
  WGPUDevice raw = liveObject<GpuKind::device>(gpu, device);
  return storeCreated<GpuKind::shaderModule>(gpu, wgpuDeviceCreateShaderModule(raw, &dawn)).handle;
}

}  // namespace tarvo::webgpu::ck
