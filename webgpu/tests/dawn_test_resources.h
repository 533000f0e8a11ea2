// Buffers and textures with initial contents, submission and read-back: the set-up every gpu test
// that runs a shader on Dawn needs around its own pipeline.
#pragma once

#include "dawn_session.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::webgpu_test {

// A buffer of `size` bytes; with `data` it is created mapped and starts with those bytes.
Buffer createBuffer(WGPUDevice device, uint64_t size, WGPUBufferUsage usage, const void* data = nullptr);

// A sampled RGBA8Unorm texture of width × height texels, rows tightly packed in `texels`.
Texture createRgba8Texture(WGPUDevice device, WGPUQueue queue, uint32_t width, uint32_t height, const uint8_t* texels);

// Finishes `encoder` and submits its commands to the device's queue.
void submit(WGPUDevice device, WGPUCommandEncoder encoder);

// Maps `buffer` for reading, copies its first `size` bytes to `out` and unmaps it; empty on
// success, the reason otherwise.
std::optional<std::string> readBuffer(WGPUInstance instance, WGPUBuffer buffer, void* out, size_t size);

}  // namespace tarvo::webgpu_test
