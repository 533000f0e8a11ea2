// The node host runs page code inside the desktop process, so its memory is bounded as a page
// process's is: V8's heap is capped at the bound, and after each collection the memory the script
// holds outside the heap (Buffers, ArrayBuffers) is counted with it. Past the bound the
// environment is stopped, and the script starts again like any script that ends; the program
// goes on. Node thread only (the callbacks run there too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace v8 {
class Isolate;
}
namespace node {
class Environment;
}

namespace tarvo::nodehost {

// The V8 flags that cap the heap of every isolate made after they are set: its old space at the
// bound (rounded up to whole MB).
std::string heapLimitFlags(std::uint64_t boundBytes);

class NodeMemoryBound {
 public:
  NodeMemoryBound(v8::Isolate* isolate, node::Environment* environment, std::uint64_t boundBytes);
  ~NodeMemoryBound();
  NodeMemoryBound(const NodeMemoryBound&) = delete;
  NodeMemoryBound& operator=(const NodeMemoryBound&) = delete;

  // The bytes in use when the bound ended the environment; nothing while it has not.
  std::optional<std::uint64_t> endedUsing() const { return endedUsing_; }
  std::uint64_t boundBytes() const { return bound_; }

  // The collector's callbacks.
  static std::size_t nearHeapLimit(void* self, std::size_t current, std::size_t initial);
  static void collected(v8::Isolate* isolate, int type, int flags, void* self);

 private:
  void end(std::uint64_t used);

  v8::Isolate* isolate_;
  node::Environment* environment_;
  std::uint64_t bound_;
  std::optional<std::uint64_t> endedUsing_;
};

// "used N MB of memory, more than its bound of M MB" (N rounded up).
std::string memoryBoundText(std::uint64_t used, std::uint64_t bound);

}  // namespace tarvo::nodehost
