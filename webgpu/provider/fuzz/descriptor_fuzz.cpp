// libFuzzer entry: the rendering module's larger WebGPU descriptors as the bridge reads them from
// module memory into Dawn's records, without a device (no Dawn call is made while reading). The
// input is the memory; its first word picks the reader and the descriptor's address. Handles 1 to
// 6 are live objects of the kinds descriptors name. A read either raises the bridge's error or
// gives a record whose arrays and texts lie in its storage and in module memory, and it holds no
// more memory at once than a small multiple of the module memory it read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "descriptor_reading.h"
#include "platform/fuzzing/allocation_peak.h"

using namespace tarvo::webgpu;
using namespace tarvo::webgpu::ck;

namespace tarvo::webgpu::ck {

// The bridge raises its errors into the module through the engine; read here, an error is a
// refusal the entry catches.
struct Refusal {
  std::string text;
};
void throwCanvasKitError(const Gpu&, std::string_view text) { throw Refusal{std::string(text)}; }

// Making objects and pipeline callbacks needs a device; the readers never get that far.
AllocatedSlot allocSlot(Gpu&, GpuKind) { std::abort(); }
WGPUCreateRenderPipelineAsyncCallbackInfo renderPipelineCallback(Gpu&, uint32_t, uint32_t) { std::abort(); }

}  // namespace tarvo::webgpu::ck

namespace {

struct Memory {
  const uint8_t* base;
  uint64_t size;
  bool holds(const void* data, uint64_t length) const {
    const auto* p = static_cast<const uint8_t*>(data);
    return p >= base && p <= base + size && length <= uint64_t(base + size - p);
  }
};

void inMemory(const Memory& memory, WGPUStringView text) {
  if (text.data && !memory.holds(text.data, text.length)) std::abort();
}

void checkPipeline(const Memory& memory, const PipelineStorage& storage, const WGPURenderPipelineDescriptor& dawn) {
  inMemory(memory, dawn.vertex.entryPoint);
  if (dawn.vertex.bufferCount != storage.buffers.size()) std::abort();
  for (size_t i = 0; i < dawn.vertex.bufferCount; ++i) {
    const WGPUVertexBufferLayout& layout = dawn.vertex.buffers[i];
    if (layout.attributeCount > 0 && layout.attributes == nullptr) std::abort();
    for (size_t a = 0; a < layout.attributeCount; ++a) (void)layout.attributes[a].shaderLocation;
  }
  for (size_t i = 0; i < dawn.vertex.constantCount; ++i) inMemory(memory, dawn.vertex.constants[i].key);
  if (const WGPUFragmentState* fragment = dawn.fragment) {
    inMemory(memory, fragment->entryPoint);
    if (fragment->targetCount != storage.targets.size()) std::abort();
    for (size_t i = 0; i < fragment->targetCount; ++i)
      if (const WGPUBlendState* blend = fragment->targets[i].blend) (void)blend->color.operation;
    for (size_t i = 0; i < fragment->constantCount; ++i) inMemory(memory, fragment->constants[i].key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  // Module memory is 8-byte aligned; its bytes are the input.
  std::vector<uint64_t> words((size + 7) / 8);
  std::memcpy(words.data(), data, size);
  uint8_t* base = reinterpret_cast<uint8_t*>(words.data());
  uint32_t control, address;
  std::memcpy(&control, base, 4);
  std::memcpy(&address, base + 4, 4);

  wasm_rt_memory_t memory{};
  memory.data = base;
  memory.size = size;
  Gpu gpu;
  gpu.memoryBase = base;
  gpu.memory = &memory;
  // Each enum names values 1 to 7 as themselves and leaves 255 named but unknown (rare, since
  // the reader says so on every use of it).
  for (EnumMap& map : gpu.enums) {
    map.values.assign(256, -1);
    map.names.assign(256, "");
    for (int64_t v = 1; v <= 7; ++v) map.values[size_t(v)] = v;
    map.values[255] = -2;
    map.names[255] = "unnamed";
  }
  gpu.slots.resize(1);
  for (GpuKind kind : {GpuKind::shaderModule, GpuKind::pipelineLayout, GpuKind::textureView, GpuKind::querySet,
                       GpuKind::bindGroupLayout, GpuKind::sampler}) {
    gpu.slots.emplace_back().record.emplace(kind);
  }

  const Memory view{base, size};
  tarvo::fuzzing::AllocationPeak::Measure measure;
  try {
    switch (control % 3) {
      case 0: {
        PipelineStorage storage;
        const WGPURenderPipelineDescriptor dawn = readModuleRenderPipeline(gpu, storage, address);
        checkPipeline(view, storage, dawn);
        break;
      }
      case 1: {
        RenderPassReading reading;
        readModuleRenderPass(gpu, reading, address);
        if (reading.descriptor.colorAttachmentCount != reading.colors.size()) std::abort();
        break;
      }
      default: (void)readModuleLayoutEntry(gpu, address); break;
    }
  } catch (const Refusal& refusal) {
    if (refusal.text.empty()) std::abort();
  }
  // Records are a little larger than the module's own, and each is read once.
  if (measure.peak() > size * 8 + 65536) std::abort();
  return 0;
}
