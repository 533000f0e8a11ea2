#pragma once
// Native functions of the script classes, in the engine's static-function form.

#include <JavaScriptCore/JavaScript.h>

namespace tarvo::webgpu::methods {

#define TARVO_GPU_METHOD(name)                                                                          \
  JSValueRef name(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argumentCount, \
                  const JSValueRef arguments[], JSValueRef* exception)

// GPU
TARVO_GPU_METHOD(requestAdapter);
TARVO_GPU_METHOD(getPreferredCanvasFormat);
// GPUAdapter
TARVO_GPU_METHOD(requestDevice);
// GPUDevice
TARVO_GPU_METHOD(createBuffer);
TARVO_GPU_METHOD(createTexture);
TARVO_GPU_METHOD(createSampler);
TARVO_GPU_METHOD(createBindGroupLayout);
TARVO_GPU_METHOD(createPipelineLayout);
TARVO_GPU_METHOD(createBindGroup);
TARVO_GPU_METHOD(createShaderModule);
TARVO_GPU_METHOD(createRenderPipeline);
TARVO_GPU_METHOD(createRenderPipelineAsync);
TARVO_GPU_METHOD(createComputePipeline);
TARVO_GPU_METHOD(createCommandEncoder);
TARVO_GPU_METHOD(createQuerySet);
TARVO_GPU_METHOD(pushErrorScope);
TARVO_GPU_METHOD(popErrorScope);
TARVO_GPU_METHOD(addEventListener);
TARVO_GPU_METHOD(removeEventListener);
TARVO_GPU_METHOD(destroyDevice);
// GPURenderPipeline and GPUComputePipeline
TARVO_GPU_METHOD(getBindGroupLayout);
// Debug groups, markers and GPUQuerySet.destroy
TARVO_GPU_METHOD(doNothing);

#undef TARVO_GPU_METHOD

}  // namespace tarvo::webgpu::methods
