// The device context's names in the drawing vocabulary: the functions that make a device
// context and wrap GPU textures, the class, the records of its results and the YUV
// enumerations. The module does not make device contexts yet (they live on the native side of
// the drawing provider), so the makers answer null and no script holds a device context; the
// records and enumerations are the ones those results use.
#include <cstdint>

#include "bind/bind.h"
#include "gfx/image.h"
#include "gfx/surface.h"
#include "module/drawing_values.h"
#include "module/recording_bindings.h"
#include "module/render_module.h"

namespace tarvo::render {
namespace {

// The device context as scripts hold it.
class GraphiteDeviceContext {};

// The numbers are written out because they are the values the enumeration carries. A new entry
// also needs its own value line in registerGraphiteAdditions, or scripts will not see it.
enum class YUVColorSpace : std::int32_t {
  JPEG_Full = 0,
  Rec601_Limited = 1,
  Rec709_Full = 2,
  Rec709_Limited = 3,
  BT2020_8bit_Full = 4,
  BT2020_8bit_Limited = 5,
};
enum class YUVASiting : std::int32_t { Centered = 0 };

// gfx_gpu_submit describes the same three results as three i32 values, whereas submitted is a bool
// here. Code that moves results between the two has to convert field by field.
struct RecordingSubmission {
  bool submitted = false;
  std::int32_t insertedRecordings = 0, approximateMaskDraws = 0;
};
// gfx_gpu_poll writes these four in the same order as f64, deviceLost included, so the last one
// needs turning into a bool.
struct OutstandingSubmissionPoll {
  double outstandingDepth = 0, submissionsCompleted = 0, submissionsRetired = 0;
  bool deviceLost = false;
};
// The order matches the three f64 maxima that gfx_gpu_profile_finish is described as writing.
struct ProfileMaxima {
  double submissionGpuLatencyMaxMicros = 0, submissionRetireLagMaxMicros = 0, submissionDepthMax = 0;
};

// The statistics record's fields in the order scripts read them: N a number, B a boolean.
#define TARVO_GRAPHITE_STATS(N, B)                                                                               \
  N(deviceIdentityChecks) N(queueIdentityChecks) B(sameDeviceVerified) B(sameQueueVerified)                      \
  N(recordingSnapshots) N(recorderSnapCpuMicros) N(recordingInsertions) N(recordingInsertionCpuMicros)            \
  N(recordingSubmissions) N(commandBufferFinishes) N(commandBufferFinishCpuMicros) N(queueSubmissions)             \
  N(queueSubmissionCpuMicros) N(encodedRenderPasses) N(encodedRenderPassCommands) N(encodedDrawCommands)           \
  N(submitFailures) N(cleanupRequests) N(cleanupFreedBytes) N(freeGpuResourcesCalls) N(imageCacheHits)             \
  N(imageCacheMisses) N(imageCacheUploads) N(imageCacheEvictions) N(imageCacheBytes) N(imageCacheEntries)           \
  N(shaderModuleCreations) N(renderPipelineCreations) N(shaderModuleCreationCpuMicros)                              \
  N(renderPipelineCreationCpuMicros) N(pipelineCacheHits) N(pipelineCacheMisses) N(precompiledPipelineHits)         \
  N(capturedPipelines) N(unserializablePipelines) N(precompiledPipelinesLoaded) N(precompiledPipelinesRejected)      \
  N(asyncPipelineCompilesStarted) N(asyncPipelineCompilesFinished) N(asyncPipelineCompilesFailed)                   \
  N(asyncPipelineCompilesPending) N(pendingPipelineFallbacks) N(pipelineCreationCpuMicros) N(currentBudgetedBytes)  \
  N(contextCurrentBudgetedBytes) N(contextCurrentPurgeableBytes) N(recorderCurrentBudgetedBytes)                     \
  N(recorderCurrentPurgeableBytes) N(currentPurgeableBytes) N(maxBudgetedBytes) N(contextMaxBudgetedBytes)           \
  N(recorderMaxBudgetedBytes) N(imageCacheMaxBytes) N(submissionsCompleted) N(submissionGpuLatencyMicros)           \
  N(submissionGpuLatencyMaxMicros) N(submissionsRetired) N(submissionRetireLagMicros)                               \
  N(submissionRetireLagMaxMicros) N(submissionGpuLatencyUnder1Ms) N(submissionGpuLatencyUnder2Ms)                   \
  N(submissionGpuLatencyUnder4Ms) N(submissionGpuLatencyUnder8Ms) N(submissionGpuLatencyUnder17Ms)                  \
  N(submissionGpuLatencyUnder33Ms) N(submissionGpuLatencyOver33Ms) N(submissionDepthSamples) N(submissionDepthSum)   \
  N(submissionDepthMax) N(submissionDepth0) N(submissionDepth1) N(submissionDepth2) N(submissionDepth3)              \
  N(submissionDepth4) N(submissionDepth5) N(submissionDepth6Plus) N(insertCommandBufferSetupCpuMicros)               \
  N(insertDeferredTargetSetupCpuMicros) N(insertLazyProxyInstantiationCpuMicros) N(insertAddCommandsCpuMicros)        \
  N(replayBeginRenderPassCalls) N(replayBeginRenderPassCpuMicros) N(replayPipelineLookupCalls)                       \
  N(replayPipelineLookupCpuMicros) N(replayTextureBindGroupCalls) N(replayTextureBindGroupCpuMicros)                 \
  N(replayUniformBindGroupCalls) N(replayUniformBindGroupCpuMicros) N(replayDynamicBufferWriteCalls)                 \
  N(replayDynamicBufferWriteCpuMicros) B(replayInstrumentationEnabled) B(deviceLost)

// The list macro is expanded with one macro for numbers and one for booleans: N(submitFailures)
// becomes "double submitFailures = 0;" and B(deviceLost) becomes "bool deviceLost = false;". That
// gives 92 fields, 88 numbers and 4 booleans. The memory layout is not a flat array of f64: after
// two doubles and two bools, recordingSnapshots sits at byte 24, while the fifth f64 written by
// gfx_gpu_stats sits at byte 32. Copy by field, never as one block.
struct GraphiteStats {
#define TARVO_NUMBER_FIELD(name) double name = 0;
#define TARVO_BOOL_FIELD(name) bool name = false;
  TARVO_GRAPHITE_STATS(TARVO_NUMBER_FIELD, TARVO_BOOL_FIELD)
#undef TARVO_NUMBER_FIELD
#undef TARVO_BOOL_FIELD
};

// Device contexts and texture wrapping are not available in the module: each maker answers null.
GraphiteDeviceContext* makeDeviceContext(std::int32_t, std::int32_t, bind::Value, std::int32_t) { return nullptr; }
// The null pointer converts to an empty Ref, so the script gets null and there is no surface to
// release.
gfx::Ref<gfx::Surface> makeTextureSurface(GraphiteDeviceContext*, std::int32_t, std::int32_t, std::int32_t,
                                          std::int32_t, std::int32_t) {
  return nullptr;
}
gfx::Ref<gfx::Image> makeTextureImage(GraphiteDeviceContext*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                      bool, std::int32_t) {
  return nullptr;
}
// The colour space and siting parameters use the enumerations registered at the end of
// registerGraphiteAdditions, so their types and those registrations have to stay in step.
gfx::Ref<gfx::Image> makeYuvaTextureImage(GraphiteDeviceContext*, std::int32_t, std::int32_t, std::int32_t,
                                          std::int32_t, YUVColorSpace, YUVASiting, YUVASiting,
                                          drawing::ScriptColorSpace*, std::int32_t) {
  return nullptr;
}

}  // namespace

void registerGraphiteAdditions() {
  // The text-mask switch: the surface property set surfaces made from now on take.
  bind::function<&setIosTextMask>("_tarvoSetIosTextMask");
  bind::function<&makeDeviceContext>("_MakeGraphiteDeviceContext");
  bind::function<&makeTextureSurface>("_MakeGPUTextureSurface");
  bind::function<&makeTextureImage>("_MakeGPUTextureImage");
  bind::function<&makeYuvaTextureImage>("_MakeGPUTextureYUVAImage");
  // The class is registered without methods. It gives the context type a name for the makers'
  // signatures, and no instance reaches a script because makeDeviceContext answers null.
  bind::Class<GraphiteDeviceContext>("GraphiteDeviceContext");
  // The strings are the names scripts read, and the member pointers say where each value lives. A
  // C++ member can be renamed without touching scripts as long as its string stays the same.
  bind::Record<RecordingSubmission>("GraphiteRecordingSubmission")
      .field<&RecordingSubmission::submitted>("submitted")
      .field<&RecordingSubmission::insertedRecordings>("insertedRecordings")
      .field<&RecordingSubmission::approximateMaskDraws>("approximateMaskDraws");
  bind::Record<OutstandingSubmissionPoll>("GraphiteOutstandingSubmissionPoll")
      .field<&OutstandingSubmissionPoll::outstandingDepth>("outstandingDepth")
      .field<&OutstandingSubmissionPoll::submissionsCompleted>("submissionsCompleted")
      .field<&OutstandingSubmissionPoll::submissionsRetired>("submissionsRetired")
      .field<&OutstandingSubmissionPoll::deviceLost>("deviceLost");
  bind::Record<ProfileMaxima>("GraphiteProfileMaxima")
      .field<&ProfileMaxima::submissionGpuLatencyMaxMicros>("submissionGpuLatencyMaxMicros")
      .field<&ProfileMaxima::submissionRetireLagMaxMicros>("submissionRetireLagMaxMicros")
      .field<&ProfileMaxima::submissionDepthMax>("submissionDepthMax");
  {
    // The other records chain their fields on a temporary, but the macro below expands to separate
    // statements, so this builder needs a name. The braces end its life before the enumerations
    // are registered.
    bind::Record<GraphiteStats> stats("GraphiteStats");
// One macro serves both numbers and booleans, because the member pointer already carries the
// field's type. #name makes the script name equal to the C++ name, so renaming a field in the list
// also renames it for scripts. Adding an entry to the list extends the struct and this
// registration together.
#define TARVO_STATS_FIELD(name) stats.field<&GraphiteStats::name>(#name);
    TARVO_GRAPHITE_STATS(TARVO_STATS_FIELD, TARVO_STATS_FIELD)
#undef TARVO_STATS_FIELD
  }
  // Each name is paired with its enumerator by hand, so a value line left out drops that name from
  // the script side without a compile error.
  bind::Enum<YUVColorSpace>("YUVColorSpace")
      .value("JPEG_Full", YUVColorSpace::JPEG_Full)
      .value("Rec601_Limited", YUVColorSpace::Rec601_Limited)
      .value("Rec709_Full", YUVColorSpace::Rec709_Full)
      .value("Rec709_Limited", YUVColorSpace::Rec709_Limited)
      .value("BT2020_8bit_Full", YUVColorSpace::BT2020_8bit_Full)
      .value("BT2020_8bit_Limited", YUVColorSpace::BT2020_8bit_Limited);
  bind::Enum<YUVASiting>("YUVASiting").value("Centered", YUVASiting::Centered);
}

}  // namespace tarvo::render
