#include "nodehost/node_memory_bound.h"

#include <node.h>
#include <v8.h>

namespace tarvo::nodehost {
namespace {

constexpr std::uint64_t kMebibyte = 1024 * 1024;
// Room the heap is given past its cap while the stop unwinds the script: without it V8 ends
// the whole process when the cap is reached.
constexpr std::size_t kUnwindRoom = 64 * kMebibyte;

std::uint64_t wholeMegabytes(std::uint64_t bytes) { return (bytes + kMebibyte - 1) / kMebibyte; }

// One function for adding and removing: the collector finds a callback by its address.
void afterCollection(v8::Isolate* isolate, v8::GCType type, v8::GCCallbackFlags flags, void* self) {
  NodeMemoryBound::collected(isolate, int(type), int(flags), self);
}

}  // namespace

std::string heapLimitFlags(std::uint64_t boundBytes) {
  return "--max-old-space-size=" + std::to_string(wholeMegabytes(boundBytes));
}

std::string memoryBoundText(std::uint64_t used, std::uint64_t bound) {
  return "used " + std::to_string(wholeMegabytes(used)) + " MB of memory, more than its bound of " +
         std::to_string(bound / kMebibyte) + " MB";
}

NodeMemoryBound::NodeMemoryBound(v8::Isolate* isolate, node::Environment* environment, std::uint64_t boundBytes)
    : isolate_(isolate), environment_(environment), bound_(boundBytes) {
  isolate_->AddNearHeapLimitCallback(nearHeapLimit, this);
  isolate_->AddGCEpilogueCallback(afterCollection, this);
}

NodeMemoryBound::~NodeMemoryBound() {
  isolate_->RemoveNearHeapLimitCallback(nearHeapLimit, 0);
  isolate_->RemoveGCEpilogueCallback(afterCollection, this);
}

std::size_t NodeMemoryBound::nearHeapLimit(void* data, std::size_t current, std::size_t) {
  auto* self = static_cast<NodeMemoryBound*>(data);
  v8::HeapStatistics heap;
  self->isolate_->GetHeapStatistics(&heap);
  self->end(std::max<std::uint64_t>(heap.used_heap_size() + heap.external_memory(), self->bound_ + 1));
  return current + kUnwindRoom;
}

void NodeMemoryBound::collected(v8::Isolate* isolate, int, int, void* data) {
  auto* self = static_cast<NodeMemoryBound*>(data);
  if (self->endedUsing_) return;
  v8::HeapStatistics heap;
  isolate->GetHeapStatistics(&heap);
  // Buffers and ArrayBuffers live outside the heap; V8 counts them as external memory.
  const std::uint64_t used = heap.used_heap_size() + heap.external_memory();
  if (used > self->bound_) self->end(used);
}

void NodeMemoryBound::end(std::uint64_t used) {
  if (endedUsing_) return;
  endedUsing_ = used;
  // Stopping is safe from inside the collector: it asks the isolate to end the script and the
  // loop to stop, and returns.
  node::Stop(environment_);
}

}  // namespace tarvo::nodehost
