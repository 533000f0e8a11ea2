// The device context's statistics block and the two hooks that feed it: the event sink the
// drawing layer reports its GPU work to, and the pipeline observer it calls on every pipeline
// lookup. Counting costs a few additions per event; nothing here allocates except keeping a
// captured pipeline key.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tarvo::render::graphite {

// A reference-counted serialised pipeline key (or pipeline blob).
using ByteBuffer = std::shared_ptr<const std::vector<uint8_t>>;

// The counters, laid out in the order scripts see them; the computed fields of the statistics
// record (budgets, captured count, switches, device loss) are not stored here.
struct StatsBlock {
  uint64_t deviceIdentityChecks = 0;
  uint64_t queueIdentityChecks = 0;
  bool sameDeviceVerified = false;
  bool sameQueueVerified = false;
  uint64_t recordingSnapshots = 0;
  uint64_t recorderSnapCpuMicros = 0;
  uint64_t recordingInsertions = 0;
  uint64_t recordingInsertionCpuMicros = 0;
  uint64_t recordingSubmissions = 0;
  uint64_t commandBufferFinishes = 0;
  uint64_t commandBufferFinishCpuMicros = 0;
  uint64_t queueSubmissions = 0;
  uint64_t queueSubmissionCpuMicros = 0;
  uint64_t encodedRenderPasses = 0;
  uint64_t encodedRenderPassCommands = 0;
  uint64_t encodedDrawCommands = 0;
  uint64_t submitFailures = 0;
  uint64_t cleanupRequests = 0;
  uint64_t cleanupFreedBytes = 0;
  uint64_t freeGpuResourcesCalls = 0;
  uint64_t imageCacheHits = 0;
  uint64_t imageCacheMisses = 0;
  uint64_t imageCacheUploads = 0;
  uint64_t imageCacheEvictions = 0;
  uint64_t imageCacheBytes = 0;
  uint64_t imageCacheEntries = 0;
  uint64_t shaderModuleCreations = 0;
  uint64_t renderPipelineCreations = 0;
  uint64_t shaderModuleCreationCpuMicros = 0;
  uint64_t renderPipelineCreationCpuMicros = 0;
  uint64_t pipelineCacheHits = 0;
  uint64_t pipelineCacheMisses = 0;
  uint64_t precompiledPipelineHits = 0;
  uint64_t unserializablePipelines = 0;
  uint64_t precompiledPipelinesLoaded = 0;
  uint64_t precompiledPipelinesRejected = 0;
  uint64_t asyncPipelineCompilesStarted = 0;
  uint64_t asyncPipelineCompilesFinished = 0;
  uint64_t asyncPipelineCompilesFailed = 0;
  uint64_t asyncPipelineCompilesPending = 0;
  uint64_t pendingPipelineFallbacks = 0;
  uint64_t pipelineCreationCpuMicros = 0;
  uint64_t submissionsCompleted = 0;
  uint64_t submissionGpuLatencyMicros = 0;
  uint64_t submissionGpuLatencyMaxMicros = 0;
  uint64_t submissionsRetired = 0;
  uint64_t submissionRetireLagMicros = 0;
  uint64_t submissionRetireLagMaxMicros = 0;
  uint64_t submissionGpuLatencyUnder1Ms = 0;
  uint64_t submissionGpuLatencyUnder2Ms = 0;
  uint64_t submissionGpuLatencyUnder4Ms = 0;
  uint64_t submissionGpuLatencyUnder8Ms = 0;
  uint64_t submissionGpuLatencyUnder17Ms = 0;
  uint64_t submissionGpuLatencyUnder33Ms = 0;
  uint64_t submissionGpuLatencyOver33Ms = 0;
  uint64_t submissionDepthSamples = 0;
  uint64_t submissionDepthSum = 0;
  uint64_t submissionDepthMax = 0;
  uint64_t submissionDepth0 = 0;
  uint64_t submissionDepth1 = 0;
  uint64_t submissionDepth2 = 0;
  uint64_t submissionDepth3 = 0;
  uint64_t submissionDepth4 = 0;
  uint64_t submissionDepth5 = 0;
  uint64_t submissionDepth6Plus = 0;
  uint64_t insertCommandBufferSetupCpuMicros = 0;
  uint64_t insertDeferredTargetSetupCpuMicros = 0;
  uint64_t insertLazyProxyInstantiationCpuMicros = 0;
  uint64_t insertAddCommandsCpuMicros = 0;
  uint64_t replayBeginRenderPassCalls = 0;
  uint64_t replayBeginRenderPassCpuMicros = 0;
  uint64_t replayPipelineLookupCalls = 0;
  uint64_t replayPipelineLookupCpuMicros = 0;
  uint64_t replayTextureBindGroupCalls = 0;
  uint64_t replayTextureBindGroupCpuMicros = 0;
  uint64_t replayUniformBindGroupCalls = 0;
  uint64_t replayUniformBindGroupCpuMicros = 0;
  uint64_t replayDynamicBufferWriteCalls = 0;
  uint64_t replayDynamicBufferWriteCpuMicros = 0;
};

// What scripts read from a finished profiling window.
struct ProfileMaxima {
  double submissionGpuLatencyMaxMicros = 0;
  double submissionRetireLagMaxMicros = 0;
  double submissionDepthMax = 0;
};

// The kinds of event the drawing layer reports.
enum class GpuEvent : uint32_t {
  ShaderModuleCreated = 0,
  RenderPipelineCreated = 1,
  AsyncCompileStarted = 2,
  AsyncCompileFinished = 3,
  AsyncCompileFailed = 4,
  PendingPipelineFallback = 5,
  CommandBuffersFinished = 6,
  QueueSubmissions = 7,
  RenderPassesEncoded = 8,
  RenderPassCommandsEncoded = 9,
  DrawCommandsEncoded = 10,
  SubmissionCompleted = 11,
  SubmissionRetired = 12,
  SubmissionDepthSample = 13,
  InsertCommandBufferSetup = 14,
  InsertDeferredTargetSetup = 15,
  InsertLazyProxyInstantiation = 16,
  InsertAddCommands = 17,
  ReplayBeginRenderPass = 18,
  ReplayPipelineLookup = 19,
  ReplayTextureBindGroup = 20,
  ReplayUniformBindGroup = 21,
  ReplayDynamicBufferWrite = 22,
};

// The part of a device context the hooks touch.
struct StatsState {
  StatsBlock stats;
  ProfileMaxima maxima;
  bool profilingActive = false;
  bool released = false;  // a released context receives no more events
  std::vector<ByteBuffer> capturedKeys;
  std::vector<ByteBuffer> loadedKeys;
};

// The event sink: kind, value v (microseconds unless the kind says otherwise) and number n.
// Unknown kinds change nothing.
void tarvo_graphite_event_sink(StatsState* state, uint32_t kind, uint64_t v, uint64_t n);

// The pipeline observer: a hit or miss of the pipeline cache, whether the pipeline came from
// precompilation, and its serialised key (null when it cannot be serialised). The key is kept
// only for a miss that was not precompiled.
void tarvo_pipeline_observer(StatsState* state, bool hit, bool precompiled, ByteBuffer key);

// Profiling window: begin clears the maxima; finish returns them as they stand.
void beginProfile(StatsState& state);
ProfileMaxima finishProfile(StatsState& state);

}  // namespace tarvo::render::graphite
