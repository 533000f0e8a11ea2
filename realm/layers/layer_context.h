// The realm process's layer context: the tree of layers that the desktop process's
// layer host shows, named by one unsigned 32-bit identifier (never 0, which means
// "nothing shown"). Changes are grouped in transactions; what the desktop may see is
// the committed state, made when the outermost transaction ends or at `flush`.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "realm/layers/layer.h"

namespace tarvo::realm {

class LayerContext {
 public:
  // A fresh context with a fresh identifier; `root` becomes its layer.
  explicit LayerContext(std::shared_ptr<Layer> root);
  LayerContext(const LayerContext&) = delete;
  LayerContext& operator=(const LayerContext&) = delete;

  uint32_t contextId() const { return id_; }
  const std::shared_ptr<Layer>& layer() const { return root_; }

  // Groups layer changes; the outermost one commits when it ends. Our layers have
  // no implicit animations, so there is nothing to disable.
  class Transaction {
   public:
    explicit Transaction(LayerContext& context);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

   private:
    LayerContext& context_;
  };

  // Commits whatever changed since the last commit.
  void flush();
  // Runs after every commit: it sends the committed tree to the layer host.
  void setCommitHandler(std::function<void(LayerContext&)> handler) { commitHandler_ = std::move(handler); }

  // The root's frame as last committed, and how many commits there were.
  LayerRect committedFrame() const { return committedFrame_; }
  uint64_t commits() const { return commits_; }

 private:
  uint32_t id_;
  std::shared_ptr<Layer> root_;
  int depth_ = 0;
  LayerRect committedFrame_;
  uint64_t commits_ = 0;
  std::function<void(LayerContext&)> commitHandler_;
};

// A random non-zero identifier, so contexts of different realm processes differ.
uint32_t newLayerContextId();

}  // namespace tarvo::realm
