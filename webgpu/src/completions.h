#pragma once
// Dawn callback records for the promise-returning methods. Each callback runs on any thread,
// copies what the realm needs into a block and hands it to the realm's sink; the block settles
// the promise on the realm thread, or does nothing when the promise is no longer pending.

#include "tarvo/webgpu/completion_sink.h"
#include "tarvo/webgpu/gpu_object.h"
#include "tarvo/webgpu/thread_state.h"

#include <webgpu/webgpu.h>

#include <memory>
#include <string>

namespace tarvo::webgpu {

std::string copyDawnMessage(WGPUStringView message);

// Moves a callback's record to the heap for Dawn's user-data slot; the callback takes it back
// into a unique_ptr, so it is freed exactly once.
template <typename Record>
void* toUserdata(Record record) {
  return std::make_unique<Record>(std::move(record)).release();
}

// A plain `Error` with the message.
JSObjectRef makeScriptError(JSContextRef ctx, const std::string& message);

WGPUPopErrorScopeCallbackInfo popErrorScopeCallback(GpuPromiseId promise, CompletionSink sink);
WGPUCreateRenderPipelineAsyncCallbackInfo renderPipelineAsyncCallback(GpuPromiseId promise, CompletionSink sink);
WGPUQueueWorkDoneCallbackInfo workDoneCallback(GpuPromiseId promise, CompletionSink sink);

// The map completion writes the buffer's mapState; it checks that the record still lives first
// (the buffer object may be collected while the map is pending).
WGPUBufferMapCallbackInfo mapAsyncCallback(GpuPromiseId promise, CompletionSink sink, GpuObject& buffer);

// Realm-thread halves, also used directly by tests.
void popErrorScopeCompleted(GpuPromiseId promise, WGPUPopErrorScopeStatus status, WGPUErrorType type,
                            const std::string& message);
void renderPipelineAsyncCompleted(GpuPromiseId promise, WGPUCreatePipelineAsyncStatus status,
                                  RenderPipelineHandle pipeline, const std::string& message);
void workDoneCompleted(GpuPromiseId promise);

// Work-done trampoline: calls the block with the callback's status once, then frees it. Work
// whose block calls Dawn again asks for AllowProcessEvents, so it runs on the realm thread.
using WorkDoneBlock = std::function<void(WGPUQueueWorkDoneStatus, const std::string&)>;
WGPUQueueWorkDoneCallbackInfo workDoneTrampoline(WorkDoneBlock block,
                                                 WGPUCallbackMode mode = WGPUCallbackMode_AllowSpontaneous);

// Flag completion: stores whether the status is Success into the caller's boolean.
WGPUBufferMapCallbackInfo mapFlagCompletion(bool* succeeded);

}  // namespace tarvo::webgpu
