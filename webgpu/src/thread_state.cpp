/*
 * Keeps the WebGPU state of one thread: its pending promises, its script classes and the set of
 * records that back live script objects. A promise is stored under an id by newGpuPromise and
 * leaves the table when settleGpuPromise calls one of its two functions. wrapGpuObject enters a
 * record in the live set, and gpuObjectOf accepts only pointers found there. Because the state is
 * thread-local, ids and objects mean something only on the thread that made them.
 */
#include "tarvo/webgpu/thread_state.h"

namespace tarvo::webgpu {

// Nothing in script need hold the two functions while the GPU works, so they are protected from
// collection here. The global context is retained because the calling context may not last until
// the answer.
GpuPromise::GpuPromise(JSContextRef ctx, JSObjectRef resolve, JSObjectRef reject)
    : context(JSGlobalContextRetain(JSContextGetGlobalContext(ctx))), resolve(resolve), reject(reject) {
  JSValueProtect(context, resolve);
  JSValueProtect(context, reject);
}

GpuPromise::~GpuPromise() {
  // Both values must be unprotected while the context is still held, so the release comes last.
  JSValueUnprotect(context, resolve);
  JSValueUnprotect(context, reject);
  JSGlobalContextRelease(context);
}

WebGpuThreadState::WebGpuThreadState() { pendingPromises.max_load_factor(1.0f); }

WebGpuThreadState::~WebGpuThreadState() {
  // The realm's context is gone by now or about to be; script values are dropped, not unprotected.
  for (auto& [id, promise] : pendingPromises) promise.release();
  // The loop above emptied the pointers, so clearing runs no GpuPromise destructor, which would
  // touch the context.
  pendingPromises.clear();
  importedSurfaces.clear();
  completionSink = nullptr;
  instance.reset();
  releaseClasses();
}

// Nulling each entry makes a second call harmless.
void WebGpuThreadState::releaseClasses() {
  // Objects keep their own class alive; this drops only the table's reference.
  for (JSClassRef& gpuClass : classes) {
    if (gpuClass) JSClassRelease(gpuClass);
    gpuClass = nullptr;
  }
}

WebGpuThreadState& webGpuThreadState() {
  thread_local WebGpuThreadState state;
  return state;
}

NewGpuPromise newGpuPromise(JSContextRef ctx) {
  WebGpuThreadState& state = webGpuThreadState();
  JSObjectRef resolve = nullptr;
  JSObjectRef reject = nullptr;
  JSObjectRef promise = JSObjectMakeDeferredPromise(ctx, &resolve, &reject, nullptr);
  const GpuPromiseId id = state.nextPromiseId++;
  state.pendingPromises.emplace(id, std::make_unique<GpuPromise>(ctx, resolve, reject));
  return {promise, id};
}

bool isGpuPromisePending(GpuPromiseId id) { return webGpuThreadState().pendingPromises.contains(id); }

// Returns false for an unknown or already settled id, so only the first answer counts.
bool settleGpuPromise(GpuPromiseId id, bool ok, JSValueRef value) {
  WebGpuThreadState& state = webGpuThreadState();
  auto found = state.pendingPromises.find(id);
  if (found == state.pendingPromises.end()) return false;
  // Taken out of the table before the call, since resolving can run script that starts or settles
  // other promises. The local pointer keeps the functions and the context alive until the call
  // returns.
  std::unique_ptr<GpuPromise> promise = std::move(found->second);
  state.pendingPromises.erase(found);
  JSContextRef ctx = promise->context;
  JSValueRef argument = value ? value : JSValueMakeUndefined(ctx);
  JSValueRef ignored = nullptr;
  JSObjectCallAsFunction(ctx, ok ? promise->resolve : promise->reject, nullptr, 1, &argument, &ignored);
  return true;
}

// The script object takes ownership of the record as its private data. The kind picks the class,
// so it must be a valid index into the class table.
JSObjectRef wrapGpuObject(JSContextRef ctx, std::unique_ptr<GpuObject> record) {
  WebGpuThreadState& state = webGpuThreadState();
  JSClassRef gpuClass = state.classes[static_cast<size_t>(record->kind)];
  state.liveRecords.insert(record.get());
  return JSObjectMake(ctx, gpuClass, record.release());
}

GpuObject* gpuObjectOf(JSContextRef ctx, JSValueRef value) {
  if (!value || !JSValueIsObject(ctx, value)) return nullptr;
  // Objects of other classes have private data of their own or none; only our live records
  // are taken for GPU objects.
  auto* data = static_cast<const GpuObject*>(JSObjectGetPrivate(const_cast<JSObjectRef>(value)));
  if (!data) return nullptr;
  // The pointer is only compared here, not read through, so private data of another type does no
  // harm.
  const auto& records = webGpuThreadState().liveRecords;
  return records.contains(data) ? const_cast<GpuObject*>(data) : nullptr;
}

}  // namespace tarvo::webgpu
