// A node of a layer tree: geometry, sublayers and keyed animations. The realm process's
// surface tree hangs under one root layer; the surfaces themselves are layers too.
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::realm {

struct LayerPoint {
  double x = 0, y = 0;
  bool operator==(const LayerPoint&) const = default;
};

struct LayerRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const LayerRect&) const = default;
};

struct Translation {
  double x = 0, y = 0, z = 0;
  bool operator==(const Translation&) const = default;
};

// A basic animation of a translation-valued property ("transform", "sublayerTransform").
struct LayerAnimation {
  std::string keyPath;
  Translation from;
  Translation to;
  bool additive = false;
  double beginTime = 0;  // media time, seconds
  double duration = 0;   // seconds
  bool operator==(const LayerAnimation&) const = default;
};

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  Layer() = default;
  virtual ~Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  LayerPoint anchorPoint{0.5, 0.5};
  bool geometryFlipped = false;
  LayerRect frame;

  // Adds or replaces the animation under `key`.
  void addAnimation(LayerAnimation animation, const std::string& key);
  void removeAnimation(const std::string& key);
  const std::map<std::string, LayerAnimation>& animations() const { return animations_; }

  void addSublayer(const std::shared_ptr<Layer>& layer);
  void removeFromSuperlayer();
  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  Layer* superlayer() const { return superlayer_; }

 private:
  std::map<std::string, LayerAnimation> animations_;
  std::vector<std::shared_ptr<Layer>> sublayers_;
  Layer* superlayer_ = nullptr;
};

}  // namespace tarvo::realm
