/*
 * Adds GPU events and pipeline cache lookups to the running totals of one StatsBlock. Both hooks
 * ignore a null or released state. Peaks are kept twice: in the block, where no code here resets
 * them, and in a separate set for the profiling window, which beginProfile clears and which rises
 * only until finishProfile. The observer also collects the keys of pipelines that missed the cache
 * and were not precompiled.
 */
#include "media/graphite/graphite_stats.h"

#include <algorithm>

namespace tarvo::render::graphite {

namespace {

// Buckets are exclusive: a value raises exactly one, the first whose inclusive bound holds it. The
// names are rounded, so 8332 µs counts as under 8 ms and 8333 as under 17.
void countLatencyBucket(StatsBlock& s, uint64_t v) {
  if (v <= 999) ++s.submissionGpuLatencyUnder1Ms;
  else if (v <= 1999) ++s.submissionGpuLatencyUnder2Ms;
  else if (v <= 3999) ++s.submissionGpuLatencyUnder4Ms;
  else if (v <= 8332) ++s.submissionGpuLatencyUnder8Ms;
  else if (v <= 16666) ++s.submissionGpuLatencyUnder17Ms;
  else if (v <= 33332) ++s.submissionGpuLatencyUnder33Ms;
  else ++s.submissionGpuLatencyOver33Ms;
}

// The test n <= 5 guards the table index; greater depths share the last bucket.
void countDepth(StatsBlock& s, uint64_t n) {
  uint64_t* buckets[] = {&s.submissionDepth0, &s.submissionDepth1, &s.submissionDepth2,
                         &s.submissionDepth3, &s.submissionDepth4, &s.submissionDepth5};
  if (n <= 5) ++*buckets[n];
  else ++s.submissionDepth6Plus;
}

// The window's maxima are doubles while events carry integers; the conversion is exact up to 2^53.
void raise(double& maximum, uint64_t v) { maximum = std::max(maximum, static_cast<double>(v)); }

}  // namespace

void tarvo_graphite_event_sink(StatsState* state, uint32_t kind, uint64_t v, uint64_t n) {
  if (!state || state->released) return;
  StatsBlock& s = state->stats;
  // The enum has a fixed underlying type, so casting an unknown number is well defined and it
  // lands in the default case.
  switch (static_cast<GpuEvent>(kind)) {
    // Shader module time goes into its own total and into pipelineCreationCpuMicros, which render
    // pipelines add to as well.
    case GpuEvent::ShaderModuleCreated:
      ++s.shaderModuleCreations;
      s.shaderModuleCreationCpuMicros += v;
      s.pipelineCreationCpuMicros += v;
      break;
    case GpuEvent::RenderPipelineCreated:
      ++s.renderPipelineCreations;
      s.renderPipelineCreationCpuMicros += v;
      s.pipelineCreationCpuMicros += v;
      break;
    // Pending is a gauge: a start raises it, and a finish or a failure lowers it. It is unsigned,
    // so each end has to follow its start or the value wraps.
    case GpuEvent::AsyncCompileStarted:
      ++s.asyncPipelineCompilesStarted;
      ++s.asyncPipelineCompilesPending;
      break;
    case GpuEvent::AsyncCompileFinished:
      ++s.asyncPipelineCompilesFinished;
      --s.asyncPipelineCompilesPending;
      break;
    case GpuEvent::AsyncCompileFailed:
      ++s.asyncPipelineCompilesFailed;
      --s.asyncPipelineCompilesPending;
      break;
    case GpuEvent::PendingPipelineFallback: ++s.pendingPipelineFallbacks; break;
    // One event may stand for a batch: n is how many buffers were finished, v the time for all of
    // them.
    case GpuEvent::CommandBuffersFinished:
      s.commandBufferFinishes += n;
      s.commandBufferFinishCpuMicros += v;
      break;
    case GpuEvent::QueueSubmissions:
      s.queueSubmissions += n;
      s.queueSubmissionCpuMicros += v;
      break;
    case GpuEvent::RenderPassesEncoded: s.encodedRenderPasses += n; break;
    case GpuEvent::RenderPassCommandsEncoded: s.encodedRenderPassCommands += n; break;
    case GpuEvent::DrawCommandsEncoded: s.encodedDrawCommands += n; break;
    // Here n only says whether v holds a measurement. With n = 0 the completion is counted without
    // a latency, so an average must divide by the sum of the latency buckets, not by
    // submissionsCompleted.
    case GpuEvent::SubmissionCompleted:
      ++s.submissionsCompleted;
      if (n != 0) {
        s.submissionGpuLatencyMicros += v;
        s.submissionGpuLatencyMaxMicros = std::max(s.submissionGpuLatencyMaxMicros, v);
        countLatencyBucket(s, v);
        if (state->profilingActive) raise(state->maxima.submissionGpuLatencyMaxMicros, v);
      }
      break;
    // Follows the same rule: with n = 0 the retirement counts but the lag figures stay untouched.
    case GpuEvent::SubmissionRetired:
      ++s.submissionsRetired;
      if (n != 0) {
        s.submissionRetireLagMicros += v;
        s.submissionRetireLagMaxMicros = std::max(s.submissionRetireLagMaxMicros, v);
        if (state->profilingActive) raise(state->maxima.submissionRetireLagMaxMicros, v);
      }
      break;
    // The depth is in n, and 0 is a real sample. Depths 2, 4 and 7 give 3 samples, sum 13 and
    // maximum 7.
    case GpuEvent::SubmissionDepthSample:
      ++s.submissionDepthSamples;
      s.submissionDepthSum += n;
      s.submissionDepthMax = std::max(s.submissionDepthMax, n);
      countDepth(s, n);
      if (state->profilingActive) raise(state->maxima.submissionDepthMax, n);
      break;
    case GpuEvent::InsertCommandBufferSetup: s.insertCommandBufferSetupCpuMicros += v; break;
    case GpuEvent::InsertDeferredTargetSetup: s.insertDeferredTargetSetupCpuMicros += v; break;
    case GpuEvent::InsertLazyProxyInstantiation: s.insertLazyProxyInstantiationCpuMicros += v; break;
    case GpuEvent::InsertAddCommands: s.insertAddCommandsCpuMicros += v; break;
    case GpuEvent::ReplayBeginRenderPass:
      ++s.replayBeginRenderPassCalls;
      s.replayBeginRenderPassCpuMicros += v;
      break;
    case GpuEvent::ReplayPipelineLookup:
      ++s.replayPipelineLookupCalls;
      s.replayPipelineLookupCpuMicros += v;
      break;
    case GpuEvent::ReplayTextureBindGroup:
      ++s.replayTextureBindGroupCalls;
      s.replayTextureBindGroupCpuMicros += v;
      break;
    case GpuEvent::ReplayUniformBindGroup:
      ++s.replayUniformBindGroupCalls;
      s.replayUniformBindGroupCpuMicros += v;
      break;
    case GpuEvent::ReplayDynamicBufferWrite:
      ++s.replayDynamicBufferWriteCalls;
      s.replayDynamicBufferWriteCpuMicros += v;
      break;
    default: break;
  }
}

void tarvo_pipeline_observer(StatsState* state, bool hit, bool precompiled, ByteBuffer key) {
  if (!state || state->released) return;  // the key, not kept, is released on return
  StatsBlock& s = state->stats;
  if (hit) {
    ++s.pipelineCacheHits;
    if (precompiled) ++s.precompiledPipelineHits;
    return;
  }
  ++s.pipelineCacheMisses;
  // Tested before the null key, so a precompiled pipeline without a key is not counted as
  // unserializable.
  if (precompiled) return;
  if (!key) {
    ++s.unserializablePipelines;
    return;
  }
  // Repeated keys are not filtered out; each such miss appends one.
  state->capturedKeys.push_back(std::move(key));
}

void beginProfile(StatsState& state) {
  state.maxima = ProfileMaxima{};
  state.profilingActive = true;
}

// Returns a copy. The stored maxima stay as they are until the next beginProfile.
ProfileMaxima finishProfile(StatsState& state) {
  state.profilingActive = false;
  return state.maxima;
}

}  // namespace tarvo::render::graphite
