// Runs a compiled compute kernel on a Dawn device with a bind group built only from the
// kernel's metadata: one buffer per binding, by the name the metadata gives.
#pragma once

#include "compile_fixture.h"
#include "dawn_session.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvo::webgpu_test {

// Binds `data`'s buffers by name (uniform or storage, read-only where the metadata says),
// dispatches `groups` workgroups and answers every buffer's bytes afterwards (empty when a
// step failed, with the failure reported to the running test).
std::map<std::string, std::vector<uint8_t>> runWithMetadataBindings(VulkanSession& session, const Compiled& compiled,
                                                                    uint32_t groups,
                                                                    std::map<std::string, std::vector<uint8_t>> data);

}  // namespace tarvo::webgpu_test
