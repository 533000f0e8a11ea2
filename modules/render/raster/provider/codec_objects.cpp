#include "codec_objects.h"

namespace tarvo::render::raster {
namespace {

// Tag in the top four bits, generation in the next eight, slot index + 1 in the low twenty.
constexpr uint32_t kTag = 0xC0000000u;
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;

uint32_t handleOf(uint32_t index, uint8_t generation) {
  return kTag | uint32_t(generation) << kIndexBits | (index + 1);
}

}  // namespace

uint32_t CodecObjects::store(Slot slot) {
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    if (slots_.size() >= kIndexMask) return 0;
    index = uint32_t(slots_.size());
    slots_.emplace_back();
  }
  Slot& target = slots_[index];
  slot.generation = uint8_t(target.generation + 1);
  slot.used = true;
  target = std::move(slot);
  return handleOf(index, target.generation);
}

uint32_t CodecObjects::storeBytes(std::vector<uint8_t> bytes) {
  Slot slot;
  slot.bytes = std::move(bytes);
  return store(std::move(slot));
}

uint32_t CodecObjects::storeSource(std::unique_ptr<codecs::ImageSource> source) {
  if (!source) return 0;
  Slot slot;
  slot.source = std::move(source);
  return store(std::move(slot));
}

const CodecObjects::Slot* CodecObjects::find(uint32_t handle) const {
  if ((handle & 0xF0000000u) != kTag) return nullptr;
  const uint32_t index = (handle & kIndexMask);
  if (index == 0 || index > slots_.size()) return nullptr;
  const Slot& slot = slots_[index - 1];
  if (!slot.used || slot.generation != uint8_t(handle >> kIndexBits)) return nullptr;
  return &slot;
}

const std::vector<uint8_t>* CodecObjects::bytes(uint32_t handle) const {
  const Slot* slot = find(handle);
  return slot && !slot->source ? &slot->bytes : nullptr;
}

const codecs::ImageSource* CodecObjects::source(uint32_t handle) const {
  const Slot* slot = find(handle);
  return slot ? slot->source.get() : nullptr;
}

bool CodecObjects::release(uint32_t handle) {
  if (find(handle) == nullptr) return false;
  const uint32_t index = (handle & kIndexMask) - 1;
  Slot& slot = slots_[index];
  slot.used = false;
  slot.bytes = {};
  slot.source.reset();
  free_.push_back(index);
  return true;
}

}  // namespace tarvo::render::raster
