#pragma once
// The WebGPU script API of a realm: installed once on the realm thread before any script runs,
// closed when the realm stops.

#include "tarvo/webgpu/completion_sink.h"

#include <JavaScriptCore/JavaScript.h>
#include <webgpu/webgpu.h>

namespace tarvo::webgpu {

// Makes this thread's Dawn instance and script classes and returns the realm's `gpu` object.
// `sink` queues a block to run on this thread; Dawn's answers reach scripts only through it.
JSValueRef installWebGpu(JSGlobalContextRef context, CompletionSink sink);

// The realm's last WebGPU step: destroys its devices, drops its pending promises unsettled
// (their completions then do nothing) and releases the Dawn instance.
void closeWebGpu(JSGlobalContextRef context);

// Runs Dawn's device tick on every device the realm made.
void tickWebGpuDevices();

// The Dawn half of the realm's after-task step: lets Dawn report work that finished, so its
// callbacks queue their blocks.
void processWebGpuEvents();

// Before the realm's run loop waits: asks Dawn, without waiting, for the futures of promises
// made in the last moment (their callbacks queue the answers); true while one of them is still
// unanswered and young enough to be asked again rather than handed to the waiting thread.
bool pollWebGpuAnswers();

// This thread's Dawn instance (null before installWebGpu or after closeWebGpu).
WGPUInstance webGpuInstance();

}  // namespace tarvo::webgpu
