// Runs a compiled compute kernel on a Dawn device with a bind group built only from the
// kernel's metadata: one resource per binding, by the name the metadata gives.
#pragma once

#include "dawn_session.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

struct Compiled;  // compile_fixture.h

namespace tarvo::webgpu_test {

// What a test hands a kernel for one resource name of its metadata: a buffer's contents (zeros
// when only a size is wanted), or a texture view, or a sampler.
struct MetadataResource {
  std::vector<uint8_t> bytes;
  WGPUTextureView view = nullptr;
  WGPUSampler sampler = nullptr;
};

// A buffer's contents from values, and values from a buffer read back.
template <class T>
std::vector<uint8_t> bytes_of(const std::vector<T>& values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

template <class T>
std::vector<T> values_of(const std::vector<uint8_t>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// Binds the resources by name (buffers uniform or storage, read-only where the metadata says;
// float 2-D textures; filtering samplers), dispatches `groups` workgroups along x and answers
// every buffer's bytes afterwards (empty when a step failed, with the failure reported to the
// running test).
std::map<std::string, std::vector<uint8_t>> runWithMetadataBindings(
    VulkanSession& session, const std::string& wgsl, const std::string& metadata, uint32_t groups,
    const std::map<std::string, MetadataResource>& resources);

// The same for a compiled kernel whose resources are all buffers.
std::map<std::string, std::vector<uint8_t>> runWithMetadataBindings(VulkanSession& session, const Compiled& compiled,
                                                                    uint32_t groups,
                                                                    std::map<std::string, std::vector<uint8_t>> data);

}  // namespace tarvo::webgpu_test
