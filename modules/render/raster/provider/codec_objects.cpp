/*
 * Keeps byte results and image sources in one slot table and names them by packed handles. Both
 * store methods end in store(), and each lookup or release goes through indexOf(), which checks
 * the handle against the slot's current generation. Freeing a slot changes that generation, so an
 * old handle stops matching when the slot is reused.
 */
#include "codec_objects.h"

namespace tarvo::render::raster {
namespace {

// Tag in the top four bits, generation + 1 in the next eight, slot index + 1 in the low twenty.
using CodecHandles = slots::PackedHandles<20, 8, 0xC>;

// Slot 0, never freed, gives 0xC0100001.
uint32_t handleOf(size_t index, uint32_t timesFreed) { return CodecHandles::make(index, timesFreed + 1); }

}  // namespace

uint32_t CodecObjects::store(Slot slot) {
  const std::optional<size_t> index = slots_.take(CodecHandles::kIndexLimit);
  // No free slot: the object is destroyed with the parameter and the caller gets 0.
  if (!index) return 0;
  slots_[*index] = std::move(slot);
  return handleOf(*index, slots_.generation(*index));
}

uint32_t CodecObjects::storeBytes(std::vector<uint8_t> bytes) {
  Slot slot;
  slot.bytes = std::move(bytes);
  return store(std::move(slot));
}

uint32_t CodecObjects::storeSource(std::unique_ptr<codecs::ImageSource> source) {
  // A slot without a source counts as bytes, so a null one must not be stored.
  if (!source) return 0;
  Slot slot;
  slot.source = std::move(source);
  return store(std::move(slot));
}

std::optional<size_t> CodecObjects::indexOf(uint32_t handle) const {
  const uint32_t slot = handle & CodecHandles::kIndexMask;
  // Zero is ruled out first, or slot - 1 would wrap. Rebuilding the whole handle compares tag and
  // generation together.
  if (slot == 0 || !slots_.live(slot - 1) || handle != handleOf(slot - 1, slots_.generation(slot - 1)))
    return std::nullopt;
  return slot - 1;
}

const CodecObjects::Slot* CodecObjects::find(uint32_t handle) const {
  const std::optional<size_t> index = indexOf(handle);
  return index ? &slots_[*index] : nullptr;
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
  const std::optional<size_t> index = indexOf(handle);
  return index && slots_.release(*index);
}

}  // namespace tarvo::render::raster
