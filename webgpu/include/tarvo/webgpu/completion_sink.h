#pragma once
// How Dawn's answers reach a realm: the realm hands over a sink that queues a block to run on
// the realm's thread, first in first out, and may be called from any thread.

#include <functional>

namespace tarvo::webgpu {

using CompletionBlock = std::function<void()>;
using CompletionSink = std::function<void(CompletionBlock)>;

}  // namespace tarvo::webgpu
