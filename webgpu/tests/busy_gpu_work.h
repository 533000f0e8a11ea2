// A script that keeps the GPU busy for a while, for tests of what a realm does while it waits:
// one compute invocation with a long dependent loop, then a copy of its result into `read`, a
// buffer that can be mapped. The script declares `read` and `submitBusyGpuWork()` in the scope
// it is pasted into, which must hold a `device`.
#pragma once

namespace tarvo::webgpu_test {

constexpr const char* kBusyGpuWork = R"(
      const module = device.createShaderModule({code: `
        @group(0) @binding(0) var<storage, read_write> out: array<u32>;
        @compute @workgroup_size(1) fn main() {
          var x = 1u;
          for (var i = 0u; i < 100000000u; i++) { x = x * 1664525u + 1013904223u; }
          out[0] = x | 1u;
        }`});
      const pipeline = device.createComputePipeline({layout: 'auto', compute: {module, entryPoint: 'main'}});
      const storage = device.createBuffer({size: 4, usage: 0x80 | 0x4});
      const read = device.createBuffer({size: 4, usage: 0x1 | 0x8});
      const submitBusyGpuWork = () => {
        const bindGroup = device.createBindGroup({layout: pipeline.getBindGroupLayout(0),
                                                  entries: [{binding: 0, resource: {buffer: storage}}]});
        const encoder = device.createCommandEncoder();
        const pass = encoder.beginComputePass();
        pass.setPipeline(pipeline);
        pass.setBindGroup(0, bindGroup);
        pass.dispatchWorkgroups(1);
        pass.end();
        encoder.copyBufferToBuffer(storage, 0, read, 0, 4);
        device.queue.submit([encoder.finish()]);
      };)";

}  // namespace tarvo::webgpu_test
