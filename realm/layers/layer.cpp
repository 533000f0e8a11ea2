/*
 * Maintains the links of the layer tree and the keyed animations. Parents own their sublayers
 * through shared pointers, while the link back up is a raw pointer, so attaching and detaching
 * must change both sides together.
 */
#include "realm/layers/layer.h"

#include <algorithm>

namespace tarvo::realm {

void Layer::addAnimation(LayerAnimation animation, const std::string& key) { animations_[key] = std::move(animation); }

void Layer::removeAnimation(const std::string& key) { animations_.erase(key); }

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
  if (!layer || layer.get() == this) return;
  // Detaching first keeps a layer under one parent; adding it again to the same parent moves it to
  // the end.
  layer->removeFromSuperlayer();
  layer->superlayer_ = this;
  sublayers_.push_back(layer);
}

void Layer::removeFromSuperlayer() {
  Layer* parent = superlayer_;
  if (!parent) return;
  auto keepAlive = weak_from_this().lock();  // the parent may hold the last reference
  superlayer_ = nullptr;
  auto& siblings = parent->sublayers_;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [this](const std::shared_ptr<Layer>& l) { return l.get() == this; }),
                 siblings.end());
}

}  // namespace tarvo::realm
