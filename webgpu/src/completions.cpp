/*
 * Builds the callback records given to Dawn's asynchronous calls and turns their results into
 * settled script promises. For promise-returning methods, a heap record carries the promise number
 * and the sink through Dawn's user-data pointer; the callback takes the record back, copies the
 * results and posts a block, and that block creates script values and settles the promise. Script
 * objects are therefore touched only in the posted half, never in the Dawn callback itself. Two
 * further helpers bypass the sink and act directly inside the callback: one runs a given block,
 * the other writes a boolean.
 */
#include "completions.h"

#include "tarvo/webgpu/script_values.h"

#include <utility>

namespace tarvo::webgpu {
namespace {

// The heap record a promise callback carries: the promise's number and the realm's sink.
struct PromiseCallbackData {
  GpuPromiseId promise;
  CompletionSink sink;
};

// This only casts. The caller must put the result in a unique_ptr straight away, or the record
// that toUserdata released is never freed.
PromiseCallbackData* takeData(void* userdata) { return static_cast<PromiseCallbackData*>(userdata); }

// With an empty sink the block is destroyed without running: whatever it captured is released and
// its promise is left unsettled.
void post(const CompletionSink& sink, CompletionBlock block) {
  if (sink) sink(std::move(block));
}

}  // namespace

// Dawn's view is valid only during the callback, so the text must be copied before a block is
// posted. A length of WGPU_STRLEN marks null-terminated text; any other length is an exact byte
// count, and null data gives an empty string.
std::string copyDawnMessage(WGPUStringView message) {
  if (!message.data) return {};
  if (message.length == WGPU_STRLEN) return message.data;
  return std::string(message.data, message.length);
}

JSObjectRef makeScriptError(JSContextRef ctx, const std::string& message) {
  JSValueRef argument = makeScriptString(ctx, message);
  return JSObjectMakeError(ctx, 1, &argument, nullptr);
}

// A captured GPU error resolves the promise, because the pop itself worked; only a status other
// than Success rejects it. A scope that caught nothing resolves with null, so script can test the
// result directly.
void popErrorScopeCompleted(GpuPromiseId promise, WGPUPopErrorScopeStatus status, WGPUErrorType type,
                            const std::string& message) {
  JSContextRef ctx = webGpuThreadState().context;
  // The context may be gone or the promise already settled by the time the block runs, so this is
  // checked before any script value is made.
  if (!ctx || !isGpuPromisePending(promise)) return;
  if (status != WGPUPopErrorScopeStatus_Success) {
    settleGpuPromise(promise, false, makeScriptError(ctx, "popErrorScope failed"));
    return;
  }
  if (type == WGPUErrorType_NoError) {
    settleGpuPromise(promise, true, JSValueMakeNull(ctx));
    return;
  }
  JSObjectRef error = JSObjectMake(ctx, nullptr, nullptr);
  setMember(ctx, error, "message", makeScriptString(ctx, message));
  settleGpuPromise(promise, true, error);
}

WGPUPopErrorScopeCallbackInfo popErrorScopeCallback(GpuPromiseId promise, CompletionSink sink) {
  WGPUPopErrorScopeCallbackInfo info = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.userdata1 = toUserdata(PromiseCallbackData{promise, std::move(sink)});
  info.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* userdata,
                     void*) {
    std::unique_ptr<PromiseCallbackData> data(takeData(userdata));
    // The captures are copies because data is freed when the callback returns, which may be before
    // the block runs.
    post(data->sink, [promise = data->promise, status, type, text = copyDawnMessage(message)] {
      popErrorScopeCompleted(promise, status, type, text);
    });
  };
  return info;
}

// The pipeline is taken by value, so an early return or a failure status drops the handle here and
// not in the caller.
void renderPipelineAsyncCompleted(GpuPromiseId promise, WGPUCreatePipelineAsyncStatus status,
                                  RenderPipelineHandle pipeline, const std::string& message) {
  JSContextRef ctx = webGpuThreadState().context;
  if (!ctx || !isGpuPromisePending(promise)) return;
  if (status == WGPUCreatePipelineAsyncStatus_Success) {
    auto record = std::make_unique<GpuObject>(GpuKind::renderPipeline);
    record->renderPipeline = std::move(pipeline);
    settleGpuPromise(promise, true, wrapGpuObject(ctx, std::move(record)));
    return;
  }
  JSObjectRef error = makeScriptError(ctx, message);
  // Only ValidationError reads as "validation"; every other failure status becomes "internal". The
  // reason is a member added to an ordinary Error.
  setMember(ctx, error, "reason",
            makeScriptString(ctx, status == WGPUCreatePipelineAsyncStatus_ValidationError ? "validation" : "internal"));
  settleGpuPromise(promise, false, error);
}

WGPUCreateRenderPipelineAsyncCallbackInfo renderPipelineAsyncCallback(GpuPromiseId promise, CompletionSink sink) {
  WGPUCreateRenderPipelineAsyncCallbackInfo info = WGPU_CREATE_RENDER_PIPELINE_ASYNC_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.userdata1 = toUserdata(PromiseCallbackData{promise, std::move(sink)});
  info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline, WGPUStringView message,
                     void* userdata, void*) {
    std::unique_ptr<PromiseCallbackData> data(takeData(userdata));
    // The callback hands over its pipeline reference; the block owns it from here, whether it
    // runs or is dropped.
    auto owned = std::make_shared<RenderPipelineHandle>(RenderPipelineHandle::adopt(pipeline));
    // The shared_ptr keeps the closure copyable even if the handle itself is not. Moving out of
    // *owned empties the handle for all copies of the block, so only the first run gets the
    // pipeline.
    post(data->sink, [promise = data->promise, status, owned, text = copyDawnMessage(message)] {
      renderPipelineAsyncCompleted(promise, status, std::move(*owned), text);
    });
  };
  return info;
}

void workDoneCompleted(GpuPromiseId promise) {
  JSContextRef ctx = webGpuThreadState().context;
  if (ctx) settleGpuPromise(promise, true, JSValueMakeUndefined(ctx));
}

WGPUQueueWorkDoneCallbackInfo workDoneCallback(GpuPromiseId promise, CompletionSink sink) {
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.userdata1 = toUserdata(PromiseCallbackData{promise, std::move(sink)});
  // Status and message are ignored: the promise resolves however the work ended.
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata, void*) {
    std::unique_ptr<PromiseCallbackData> data(takeData(userdata));
    post(data->sink, [promise = data->promise] { workDoneCompleted(promise); });
  };
  return info;
}

namespace {

// A separate record from PromiseCallbackData, because map completion also changes the buffer's
// state and has to know whether that buffer still exists.
struct MapCallbackData {
  GpuPromiseId promise;
  CompletionSink sink;
  // Not owning, so a pending map does not keep the buffer record alive. Check bufferAlive before
  // following it.
  GpuObject* buffer;
  std::weak_ptr<void> bufferAlive;
};

void mapAsyncCompleted(const MapCallbackData& data, WGPUMapAsyncStatus status, const std::string& message) {
  JSContextRef ctx = webGpuThreadState().context;
  const bool ok = status == WGPUMapAsyncStatus_Success;
  // Comes before the promise check on purpose: mapState has to follow the result even when the
  // promise has already been settled or the context is gone.
  if (!data.bufferAlive.expired()) data.buffer->mapState = ok ? 2 : 0;
  if (!ctx || !isGpuPromisePending(data.promise)) return;
  settleGpuPromise(data.promise, ok,
                   ok ? JSValueMakeUndefined(ctx) : static_cast<JSValueRef>(makeScriptError(ctx, message)));
}

}  // namespace

WGPUBufferMapCallbackInfo mapAsyncCallback(GpuPromiseId promise, CompletionSink sink, GpuObject& buffer) {
  // The char's value is irrelevant; only its lifetime matters. The buffer record holds the
  // shared_ptr and pending maps hold weak ones, which expire with the record. The token is made on
  // the first map and reused by later ones.
  if (!buffer.alive) buffer.alive = std::make_shared<char>();
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.userdata1 = toUserdata(MapCallbackData{promise, std::move(sink), &buffer, buffer.alive});
  info.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* userdata, void*) {
    // Shared and not unique, because the block captures the whole record and keeps it alive until
    // it has run or been dropped.
    auto data = std::shared_ptr<MapCallbackData>(static_cast<MapCallbackData*>(userdata));
    // Returning here frees the record but changes neither mapState nor the promise.
    if (!data->sink) return;
    data->sink([data, status, text = copyDawnMessage(message)] { mapAsyncCompleted(*data, status, text); });
  };
  return info;
}

WGPUQueueWorkDoneCallbackInfo workDoneTrampoline(WorkDoneBlock block, WGPUCallbackMode mode) {
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  info.mode = mode;
  info.userdata1 = toUserdata(std::move(block));
  info.callback = [](WGPUQueueWorkDoneStatus status, WGPUStringView message, void* userdata, void*) {
    // The cell owns the block until the end of the callback, so the block is freed after its
    // single call. An empty block is skipped, as calling an empty std::function throws.
    std::unique_ptr<WorkDoneBlock> cell(static_cast<WorkDoneBlock*>(userdata));
    if (*cell) (*cell)(status, copyDawnMessage(message));
  };
  return info;
}

// The caller's boolean must stay valid until Dawn has called back, and must not be read as a
// result before then. Nothing is written to it earlier, so the caller sets its initial value.
WGPUBufferMapCallbackInfo mapFlagCompletion(bool* succeeded) {
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  // The record here is the pointer itself, so the heap cell is a bool**. Freeing the cell does not
  // free the caller's boolean.
  info.userdata1 = toUserdata(succeeded);
  info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata, void*) {
    std::unique_ptr<bool*> cell(static_cast<bool**>(userdata));
    **cell = status == WGPUMapAsyncStatus_Success;
  };
  return info;
}

}  // namespace tarvo::webgpu
