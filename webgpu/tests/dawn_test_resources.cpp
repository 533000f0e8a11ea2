/*
 * Creates buffers and textures with initial contents, submits recorded commands and copies results
 * back to CPU memory. The create functions hand the caller an owning handle, submit closes an
 * encoder and queues its commands, and readBuffer waits through mapRead before it copies. Commands
 * that fill a buffer must be submitted before readBuffer is called on it, or the copy shows the
 * older contents.
 */
#include "dawn_test_resources.h"

#include <cstring>

namespace tarvo::webgpu_test {

Buffer createBuffer(WGPUDevice device, uint64_t size, WGPUBufferUsage usage, const void* data) {
  WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
  descriptor.size = size;
  descriptor.usage = usage;
  // WebGPU wants a size that is a multiple of 4 for a buffer mapped at creation.
  descriptor.mappedAtCreation = data != nullptr;
  Buffer buffer(wgpuDeviceCreateBuffer(device, &descriptor));
  if (data) {
    std::memcpy(wgpuBufferGetMappedRange(buffer.get(), 0, size), data, size);
    // A buffer that is still mapped cannot be used by submitted commands.
    wgpuBufferUnmap(buffer.get());
  }
  return buffer;
}

Texture createRgba8Texture(WGPUDevice device, WGPUQueue queue, uint32_t width, uint32_t height, const uint8_t* texels) {
  WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
  descriptor.size = {width, height, 1};
  descriptor.format = WGPUTextureFormat_RGBA8Unorm;
  descriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  Texture texture(wgpuDeviceCreateTexture(device, &descriptor));
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture.get();
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  // Four bytes per texel: a width of 3 gives rows of 12 bytes.
  layout.bytesPerRow = width * 4;
  layout.rowsPerImage = height;
  const WGPUExtent3D extent{width, height, 1};
  wgpuQueueWriteTexture(queue, &destination, texels, size_t{width} * height * 4, &layout, &extent);
  return texture;
}

void submit(WGPUDevice device, WGPUCommandEncoder encoder) {
  CommandBuffer commands(wgpuCommandEncoderFinish(encoder, nullptr));
  Queue queue(wgpuDeviceGetQueue(device));
  WGPUCommandBuffer submitted = commands.get();
  wgpuQueueSubmit(queue.get(), 1, &submitted);
}

std::optional<std::string> readBuffer(WGPUInstance instance, WGPUBuffer buffer, void* out, size_t size) {
  if (auto error = mapRead(instance, buffer, size)) return error;
  const void* mapped = wgpuBufferGetConstMappedRange(buffer, 0, size);
  if (!mapped) {
    // Ends the mapping on this path too, so the buffer can be mapped or submitted again.
    wgpuBufferUnmap(buffer);
    return "the mapped range of " + std::to_string(size) + " bytes is not readable";
  }
  std::memcpy(out, mapped, size);
  wgpuBufferUnmap(buffer);
  return std::nullopt;
}

}  // namespace tarvo::webgpu_test
