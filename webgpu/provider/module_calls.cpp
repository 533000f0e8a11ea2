// Calls from the bridge into the module: asynchronous results delivered through the realm's sink
// into the module's function table, text on the module stack, and the module's heap.
#include "canvas_kit.h"

#include "tarvo/webgpu/script_values.h"
#include "tarvo/webgpu/webgpu_log.h"

#include "aot/host/host_failure.h"
#include "aot/host/trap_guard.h"
#include "aot/runtime/func_types.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace tarvo::webgpu::ck {
namespace {

// What every Dawn callback carries back: the instance, the module's callback and its word.
struct PendingOperation {
  // May point to a released instance by the time the result arrives, so it is not read until
  // isLiveInstance has found it in the list with the same serial.
  Gpu* gpu;
  // Tells this instance from a later one whose record was allocated at the same address.
  uint64_t serial;
  uint32_t index;
  uint32_t userData;
  // Copied at request time, so Dawn's callback can post without reading the instance.
  CompletionSink sink;
  uint32_t bufferHandle = 0;
  uint32_t generation = 0;
};

// Takes back the ownership newOperation gave away, so the operation is freed when Dawn's callback
// ends, even if nothing is posted. Call it once per userdata.
std::unique_ptr<PendingOperation> takeOperation(void* userdata) {
  return std::unique_ptr<PendingOperation>(static_cast<PendingOperation*>(userdata));
}

void* newOperation(Gpu& gpu, uint32_t index, uint32_t userData) {
  return new PendingOperation{&gpu, gpu.serial, index, userData, gpu.completionSink};  // owned by Dawn's callback
}

// Dawn's view is valid only during its callback, while delivery runs from the sink. A length of
// WGPU_STRLEN means the text ends at its NUL.
std::string copyMessage(WGPUStringView message) {
  if (!message.data) return {};
  if (message.length == WGPU_STRLEN) return message.data;
  return std::string(message.data, message.length);
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string_view cutOnCharacter(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // Byte `end` is the first one left out; while it is a continuation byte, the cut would split a
  // character. With limit 4, three ASCII letters and a three-byte character make 6 bytes: byte 4
  // is a continuation, byte 3 a lead byte, so 3 bytes remain.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Carries the instance pointer and serial by value, because the operation dies with Dawn's
// callback. Without a sink the result is dropped.
void post(const PendingOperation& operation, std::function<void(Gpu&)> call) {
  if (!operation.sink) return;
  operation.sink(
      [gpu = operation.gpu, serial = operation.serial, call = std::move(call)] { deliverToModule(gpu, serial, call); });
}

// The function's C type is deduced from the arguments, so they must have exactly the types of the
// module's signature: hence 0u, not 0. There is no guard here; callers run it under runGuarded.
template <typename... Args>
void callModule(const ModuleFunction& function, Args... args) {
  using Target = void (*)(void*, Args...);
  reinterpret_cast<Target>(function.func)(function.module_instance, args...);
}

// checkCanvasKitExports sets memoryBase only once it has found the memory, the table and all the
// module functions, so this one test covers them too.
void requireMemory(Gpu& gpu) {
  // Without the check hook's exports there is no stack or heap to use.
  if (!gpu.memoryBase) throwCanvasKitError(gpu, "CanvasKit has not reached __tarvoCanvasKitLoaded");
}

}  // namespace

tarvo_aot::FuncTypeId renderPipelineCallbackType() {
  static const tarvo_aot::FuncTypeId type =
      tarvo_aot::funcTypeFor({WASM_RT_I32, WASM_RT_I32, WASM_RT_I32, WASM_RT_I32}, {});
  return type;
}
tarvo_aot::FuncTypeId errorScopeCallbackType() {
  static const tarvo_aot::FuncTypeId type = tarvo_aot::funcTypeFor({WASM_RT_I32, WASM_RT_I32, WASM_RT_I32}, {});
  return type;
}
tarvo_aot::FuncTypeId statusCallbackType() {
  static const tarvo_aot::FuncTypeId type = tarvo_aot::funcTypeFor({WASM_RT_I32, WASM_RT_I32}, {});
  return type;
}

// Results for a released instance are dropped here. What the callback throws is logged, as no
// module call is waiting to receive it.
void deliverToModule(Gpu* gpu, uint64_t serial, const std::function<void(Gpu&)>& call) {
  if (!isLiveInstance(gpu, serial)) return;
  JSValueRef failure = tarvo_aot::runGuarded(gpu->context, [&] { call(*gpu); });
  if (failure) logWebGpu("webgpu: a CanvasKit callback threw: " + scriptString(gpu->context, failure));
}

// Resolves the index when the result is delivered, not when it was requested. The tests run in
// order, so an entry is read only for an index inside the table. Use the reference at once: it
// points into the table's storage.
const ModuleFunction& moduleFunction(Gpu& gpu, uint32_t index, tarvo_aot::FuncTypeId expectedType) {
  const wasm_rt_funcref_table_t* table = gpu.functionTable;
  // A function of another type would be called with the wrong arguments, so it is refused as an
  // indirect call in the module would refuse it.
  if (!table || index >= table->size || !table->data[index].func ||
      !tarvo_aot::sameFuncType(table->data[index].func_type, expectedType))
    throwCanvasKitError(gpu, "callback " + std::to_string(index) + " is not in the table");
  return table->data[index];
}

// Lends `use` a NUL-terminated copy on the module's stack; the address is good only inside that
// call, as the stack pointer is put back afterwards.
void withMessage(Gpu& gpu, std::string_view text, const std::function<void(uint32_t address)>& use) {
  requireMemory(gpu);
  std::string_view placed = cutOnCharacter(text, kMaxStackMessage);
  using StackGet = uint32_t (*)(void*);
  using StackAlloc = uint32_t (*)(void*, uint32_t);
  using StackRestore = void (*)(void*, uint32_t);
  // Read under its own guard: if this fails there is no stack position to restore, so the rest is
  // skipped.
  uint32_t saved = 0;
  JSValueRef failure = tarvo_aot::runGuarded(gpu.context, [&] {
    saved = reinterpret_cast<StackGet>(gpu.stackGetCurrent.func)(gpu.stackGetCurrent.module_instance);
  });
  if (!failure) {
    failure = tarvo_aot::runGuarded(gpu.context, [&] {
      uint32_t address = reinterpret_cast<StackAlloc>(gpu.stackAlloc.func)(gpu.stackAlloc.module_instance,
                                                                           static_cast<uint32_t>(placed.size() + 1));
      // Summed in 64 bits so it cannot wrap: address 4294967290 with 10 bytes of text gives
      // 4294967301, where 32 bits would give 5 and pass.
      if (static_cast<uint64_t>(address) + placed.size() + 1 > gpu.memory->size)
        throwCanvasKitError(gpu, "the module stack lies outside its memory");
      std::memcpy(gpu.memoryBase + address, placed.data(), placed.size());
      gpu.memoryBase[address + placed.size()] = 0;
      use(address);
    });
    // Runs even when `use` failed, or the module's stack would stay lowered; the first failure is
    // the one reported.
    JSValueRef restoreFailure = tarvo_aot::runGuarded(gpu.context, [&] {
      reinterpret_cast<StackRestore>(gpu.stackRestore.func)(gpu.stackRestore.module_instance, saved);
    });
    if (!failure) failure = restoreFailure;
  }
  if (failure) tarvo_aot::throwHostFailure(gpu.context, failure);
}

// Returns the module's own answer, so the caller must handle 0, memalign's sign that it found no
// room. A trap is caught first and raised again outside the guard.
uint32_t moduleMemalign(Gpu& gpu, uint32_t alignment, uint32_t length) {
  requireMemory(gpu);
  using Memalign = uint32_t (*)(void*, uint32_t, uint32_t);
  uint32_t address = 0;
  JSValueRef failure = tarvo_aot::runGuarded(gpu.context, [&] {
    address = reinterpret_cast<Memalign>(gpu.memalign.func)(gpu.memalign.module_instance, alignment, length);
  });
  if (failure) tarvo_aot::throwHostFailure(gpu.context, failure);
  return address;
}

// Raises on a trap, which makes a script value; instance release may run inside the collector and
// so frees through freeRangeCopies instead.
void moduleFree(Gpu& gpu, uint32_t address) {
  requireMemory(gpu);
  using Free = void (*)(void*, uint32_t);
  JSValueRef failure = tarvo_aot::runGuarded(
      gpu.context, [&] { reinterpret_cast<Free>(gpu.free.func)(gpu.free.module_instance, address); });
  if (failure) tarvo_aot::throwHostFailure(gpu.context, failure);
}

WGPUCreateRenderPipelineAsyncCallbackInfo renderPipelineCallback(Gpu& gpu, uint32_t index, uint32_t userData) {
  WGPUCreateRenderPipelineAsyncCallbackInfo info = WGPU_CREATE_RENDER_PIPELINE_ASYNC_CALLBACK_INFO_INIT;
  // Dawn may call back at any time and on any of its threads, so the callback touches only its
  // operation and its arguments and posts the rest.
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.userdata1 = newOperation(gpu, index, userData);
  info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline, WGPUStringView message,
                     void* userdata, void*) {
    auto operation = takeOperation(userdata);
    // The block owns the pipeline reference, whether it runs or is dropped.
    auto owned = std::make_shared<RenderPipelineHandle>(RenderPipelineHandle::adopt(pipeline));
    post(*operation,
         [status, owned, text = copyMessage(message), index = operation->index, ud = operation->userData](Gpu& gpu) {
           if (status == WGPUCreatePipelineAsyncStatus_Success) {
             // The slot is made only at delivery, so a result for a released instance never takes
             // one.
             AllocatedSlot made = allocSlot(gpu, GpuKind::renderPipeline);
             made.slot.object().renderPipeline = std::move(*owned);
             callModule(moduleFunction(gpu, index, renderPipelineCallbackType()), 0u, made.handle, 0u, ud);
             return;
           }
           const uint32_t code = status == WGPUCreatePipelineAsyncStatus_ValidationError ? 1u : 2u;
           const ModuleFunction& callback = moduleFunction(gpu, index, renderPipelineCallbackType());
           withMessage(gpu, text, [&](uint32_t address) { callModule(callback, code, 0u, address, ud); });
         });
  };
  return info;
}

// The module gets 0 for no error, 2 without text for out of memory, 1 with Dawn's text for other
// errors, and 4 when the pop itself failed.
WGPUPopErrorScopeCallbackInfo popErrorScopeCallback(Gpu& gpu, uint32_t index, uint32_t userData) {
  WGPUPopErrorScopeCallbackInfo info = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.userdata1 = newOperation(gpu, index, userData);
  info.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* userdata,
                     void*) {
    auto operation = takeOperation(userdata);
    post(*operation,
         [status, type, text = copyMessage(message), index = operation->index, ud = operation->userData](Gpu& gpu) {
           const ModuleFunction& callback = moduleFunction(gpu, index, errorScopeCallbackType());
           if (status != WGPUPopErrorScopeStatus_Success) {
             withMessage(gpu, "popErrorScope failed", [&](uint32_t address) { callModule(callback, 4u, address, ud); });
           } else if (type == WGPUErrorType_NoError) {
             callModule(callback, 0u, 0u, ud);
           } else if (type == WGPUErrorType_OutOfMemory) {
             callModule(callback, 2u, 0u, ud);
           } else {
             withMessage(gpu, text, [&](uint32_t address) { callModule(callback, 1u, address, ud); });
           }
         });
  };
  return info;
}

WGPUQueueWorkDoneCallbackInfo workDoneCallback(Gpu& gpu, uint32_t index, uint32_t userData) {
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.userdata1 = newOperation(gpu, index, userData);
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata, void*) {
    auto operation = takeOperation(userdata);
    post(*operation, [index = operation->index, ud = operation->userData](Gpu& gpu) {
      callModule(moduleFunction(gpu, index, statusCallbackType()), 0u, ud);
    });
  };
  return info;
}

WGPUBufferMapCallbackInfo bufferMapCallback(Gpu& gpu, uint32_t index, uint32_t userData, uint32_t bufferHandle) {
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  auto* operation = static_cast<PendingOperation*>(newOperation(gpu, index, userData));
  operation->bufferHandle = bufferHandle;
  // Taken at request time and compared at delivery: if handle 5 was at generation 3 and is now at
  // 4, mapState is left alone, yet the module's callback still runs.
  operation->generation = gpu.slotIndices.generation(bufferHandle);
  info.userdata1 = operation;
  info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata, void*) {
    auto operation = takeOperation(userdata);
    post(*operation, [ok = status == WGPUMapAsyncStatus_Success, index = operation->index, ud = operation->userData,
                      handle = operation->bufferHandle, generation = operation->generation](Gpu& gpu) {
      // A slot freed and handed out again since the request names another buffer.
      if (handle < gpu.slots.size()) {
        Slot& slot = gpu.slots[handle];
        if (gpu.slotIndices.generation(handle) == generation && slot.object().kind == GpuKind::buffer)
          slot.object().mapState = ok ? 2 : 0;
      }
      callModule(moduleFunction(gpu, index, statusCallbackType()), ok ? 0u : 1u, ud);
    });
  };
  return info;
}

}  // namespace tarvo::webgpu::ck
