/*
 * Declares the native callbacks that back the script-visible WebGPU classes, so their definitions
 * and the places that refer to them agree on names and signatures. Two macros spell out the two
 * JavaScriptCore callback shapes, one for functions and one for property getters, and each is
 * undefined after its last use so it does not reach including files. A function callback finds its
 * object in thisObject, while a getter is handed the object directly. In both shapes a script
 * error travels through the exception slot, not through a C++ exception.
 */
#pragma once
// Native functions of the script classes, in the engine's static-function form.

#include <JavaScriptCore/JavaScript.h>

namespace tarvo::webgpu::methods {

// Matches JSObjectCallAsFunctionCallback, so a declared name can be placed in a JSStaticFunction
// table without a cast. Only argumentCount entries of arguments may be read; a script is free to
// pass fewer than the method expects.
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
// GPUQueue
TARVO_GPU_METHOD(submit);
TARVO_GPU_METHOD(writeBuffer);
TARVO_GPU_METHOD(writeTexture);
TARVO_GPU_METHOD(copyExternalImageToTexture);
TARVO_GPU_METHOD(onSubmittedWorkDone);
// GPUBuffer
TARVO_GPU_METHOD(mapAsync);
TARVO_GPU_METHOD(getMappedRange);
TARVO_GPU_METHOD(unmap);
TARVO_GPU_METHOD(destroyBuffer);
// GPUTexture
TARVO_GPU_METHOD(createView);
TARVO_GPU_METHOD(destroyTexture);
// GPUCommandEncoder
TARVO_GPU_METHOD(beginRenderPass);
TARVO_GPU_METHOD(beginComputePass);
TARVO_GPU_METHOD(copyBufferToBuffer);
TARVO_GPU_METHOD(copyBufferToTexture);
TARVO_GPU_METHOD(copyTextureToBuffer);
TARVO_GPU_METHOD(copyTextureToTexture);
TARVO_GPU_METHOD(clearBuffer);
TARVO_GPU_METHOD(resolveQuerySet);
TARVO_GPU_METHOD(finish);
// GPURenderPassEncoder and GPUComputePassEncoder (setPipeline, setBindGroup and end serve both)
TARVO_GPU_METHOD(setPipeline);
// Reads up to five arguments, because the dynamic offsets may come as a plain array or as buffer
// data with a start and a length.
TARVO_GPU_METHOD(setBindGroup);
// Scripts know this method as end, the name its TypeError uses.
TARVO_GPU_METHOD(endPass);
TARVO_GPU_METHOD(setVertexBuffer);
TARVO_GPU_METHOD(setIndexBuffer);
TARVO_GPU_METHOD(draw);
TARVO_GPU_METHOD(drawIndexed);
TARVO_GPU_METHOD(drawIndirect);
TARVO_GPU_METHOD(drawIndexedIndirect);
TARVO_GPU_METHOD(setViewport);
TARVO_GPU_METHOD(setScissorRect);
TARVO_GPU_METHOD(setBlendConstant);
TARVO_GPU_METHOD(setStencilReference);
TARVO_GPU_METHOD(dispatchWorkgroups);
TARVO_GPU_METHOD(dispatchWorkgroupsIndirect);

#undef TARVO_GPU_METHOD

// Read-only attributes, in the engine's static-value form.
#define TARVO_GPU_VALUE(name) \
  JSValueRef name(JSContextRef ctx, JSObjectRef object, JSStringRef propertyName, JSValueRef* exception)

// These match JSObjectGetPropertyCallback: there is no argument list, and the engine passes the
// name of the property being read.
TARVO_GPU_VALUE(bufferSize);
TARVO_GPU_VALUE(bufferUsage);
TARVO_GPU_VALUE(bufferMapState);
TARVO_GPU_VALUE(textureWidth);
TARVO_GPU_VALUE(textureHeight);
TARVO_GPU_VALUE(textureDepthOrArrayLayers);
TARVO_GPU_VALUE(textureMipLevelCount);
TARVO_GPU_VALUE(textureSampleCount);
TARVO_GPU_VALUE(textureUsage);
TARVO_GPU_VALUE(textureFormat);
TARVO_GPU_VALUE(textureDimension);

#undef TARVO_GPU_VALUE

}  // namespace tarvo::webgpu::methods
