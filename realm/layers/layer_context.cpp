/*
 * Creates context identifiers and counts nested transactions, committing when the count returns to
 * zero. A commit records the root's frame and raises the counter before the handler runs, so the
 * handler sees the new state.
 */
#include "realm/layers/layer_context.h"

#include <sys/random.h>

#include <chrono>

namespace tarvo::realm {

uint32_t newLayerContextId() {
  uint32_t id = 0;
  // Zero is reserved, so a zero draw is repeated.
  while (id == 0) {
    if (getrandom(&id, sizeof id, 0) != ssize_t(sizeof id))
      id = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return id;
}

LayerContext::LayerContext(std::shared_ptr<Layer> root) : id_(newLayerContextId()), root_(std::move(root)) {}

LayerContext::Transaction::Transaction(LayerContext& context) : context_(context) { ++context_.depth_; }

LayerContext::Transaction::~Transaction() {
  if (--context_.depth_ == 0) context_.flush();
}

void LayerContext::flush() {
  if (root_) committedFrame_ = root_->frame;
  ++commits_;
  if (commitHandler_) commitHandler_(*this);
}

}  // namespace tarvo::realm
