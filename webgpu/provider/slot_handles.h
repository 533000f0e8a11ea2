#pragma once
// Dawn objects by module handle: the checked lookup every import makes before it calls Dawn, and
// the storing of a newly created object in a new slot.

#include "canvas_kit.h"

#include <cstdint>

namespace tarvo::webgpu::ck {

template <GpuKind Kind>
struct KindField;
template <>
struct KindField<GpuKind::device> {
  static constexpr auto field = &GpuObject::device;
};
template <>
struct KindField<GpuKind::queue> {
  static constexpr auto field = &GpuObject::queue;
};
template <>
struct KindField<GpuKind::buffer> {
  static constexpr auto field = &GpuObject::buffer;
};
template <>
struct KindField<GpuKind::texture> {
  static constexpr auto field = &GpuObject::texture;
};
template <>
struct KindField<GpuKind::textureView> {
  static constexpr auto field = &GpuObject::textureView;
};
template <>
struct KindField<GpuKind::sampler> {
  static constexpr auto field = &GpuObject::sampler;
};
template <>
struct KindField<GpuKind::bindGroup> {
  static constexpr auto field = &GpuObject::bindGroup;
};
template <>
struct KindField<GpuKind::bindGroupLayout> {
  static constexpr auto field = &GpuObject::bindGroupLayout;
};
template <>
struct KindField<GpuKind::pipelineLayout> {
  static constexpr auto field = &GpuObject::pipelineLayout;
};
template <>
struct KindField<GpuKind::shaderModule> {
  static constexpr auto field = &GpuObject::shaderModule;
};
template <>
struct KindField<GpuKind::renderPipeline> {
  static constexpr auto field = &GpuObject::renderPipeline;
};
template <>
struct KindField<GpuKind::computePipeline> {
  static constexpr auto field = &GpuObject::computePipeline;
};
template <>
struct KindField<GpuKind::commandEncoder> {
  static constexpr auto field = &GpuObject::commandEncoder;
};
template <>
struct KindField<GpuKind::commandBuffer> {
  static constexpr auto field = &GpuObject::commandBuffer;
};
template <>
struct KindField<GpuKind::renderPass> {
  static constexpr auto field = &GpuObject::renderPass;
};
template <>
struct KindField<GpuKind::computePass> {
  static constexpr auto field = &GpuObject::computePass;
};
template <>
struct KindField<GpuKind::querySet> {
  static constexpr auto field = &GpuObject::querySet;
};

// The Dawn object a live handle of that kind names; raises the "is no live object" error otherwise.
template <GpuKind Kind>
auto liveObject(Gpu& gpu, uint32_t handle) {
  return (liveSlot(gpu, handle, Kind).object().*KindField<Kind>::field).get();
}

// The same for a handle where 0 means "none".
template <GpuKind Kind>
auto optionalObject(Gpu& gpu, uint32_t handle) -> decltype(liveObject<Kind>(gpu, handle)) {
  return handle == 0 ? nullptr : liveObject<Kind>(gpu, handle);
}

// Moves a reference Dawn just created into a new slot of that kind; returns its handle.
template <GpuKind Kind, typename DawnObject>
AllocatedSlot storeCreated(Gpu& gpu, DawnObject created) {
  AllocatedSlot made = allocSlot(gpu, Kind);
  auto& field = made.slot.object().*KindField<Kind>::field;
  field = std::remove_reference_t<decltype(field)>::adopt(created);
  return made;
}

}  // namespace tarvo::webgpu::ck
