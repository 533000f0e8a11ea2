#include "media/lottie/player/lottie_animation.h"

#include <rlottie.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "gfx/image.h"
#include "media/lottie/lottie_frame_draw.h"
#include "media/lottie/lottie_json.h"

namespace tarvo::render::media::lottie {
namespace {

// The latest out-point a document may have, in frames.
constexpr double kLastOutPoint = double(1 << 24);

// Members keep their order: the player reads some of them (such as "ty") before the rest.
using Json = nlohmann::ordered_json;

double number(const Json& j, const char* key, double fallback) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : fallback;
}

// A member's text; empty when it is missing or not a string.
std::string text(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The value of an animatable property: a static one, or the first keyframe's start value.
Json staticValue(const Json& property) {
  if (!property.is_object()) return nullptr;
  const auto k = property.find("k");
  if (k == property.end()) return nullptr;
  if (k->is_array() && !k->empty() && (*k)[0].is_object()) {
    const auto s = (*k)[0].find("s");
    return s != (*k)[0].end() ? *s : Json();
  }
  return *k;
}

float component(const Json& value, size_t index, float fallback) {
  if (value.is_number()) return index == 0 ? value.get<float>() : fallback;
  if (value.is_array() && index < value.size() && value[index].is_number()) return value[index].get<float>();
  return fallback;
}

float scalar(const Json& owner, const char* key, float fallback) {
  const auto it = owner.find(key);
  return it == owner.end() ? fallback : component(staticValue(*it), 0, fallback);
}

uint32_t argb(const Json& colour) {
  const auto channel = [&](size_t i, float fallback) {
    return uint32_t(std::lround(std::clamp(component(colour, i, fallback), 0.0f, 1.0f) * 255));
  };
  return channel(3, 1) << 24 | channel(0, 0) << 16 | channel(1, 0) << 8 | channel(2, 0);
}

TransformValues transformOf(const Json& t) {
  const auto pair = [&](const char* key, float fallback, size_t i) {
    const auto it = t.find(key);
    if (it == t.end()) return fallback;
    if (const auto split = it->find("s"); split != it->end() && split->is_boolean() && split->get<bool>()) {
      // separate x and y
      const auto axis = it->find(i == 0 ? "x" : "y");
      return axis == it->end() ? fallback : component(staticValue(*axis), 0, fallback);
    }
    return component(staticValue(*it), i, fallback);
  };
  return {pair("a", 0, 0),   pair("a", 0, 1),   pair("p", 0, 0),    pair("p", 0, 1),   pair("s", 100, 0),
          pair("s", 100, 1), scalar(t, "r", 0), scalar(t, "sk", 0), scalar(t, "sa", 0)};
}

enum NodeKind { kPaint = 0, kOpacity = 1, kTransform = 3 };

// Precompositions nested deeper than this, or that contain themselves, are refused.
constexpr int kMaxPrecompDepth = 64;
// The player builds a precomposition's layers again for every layer that shows it, so a small
// document can ask it for exponentially many objects; more than this many are refused.
constexpr uint64_t kMaxBuiltObjects = uint64_t(1) << 20;

// The layers of each precomposition asset by id (the first asset of an id counts).
template <class J>
class PrecompIndex {
 public:
  explicit PrecompIndex(J& root) {
    const auto assets = root.find("assets");
    if (assets == root.end() || !assets->is_array()) return;
    for (auto& asset : *assets)
      if (asset.is_object() && asset.contains("layers")) layers_.emplace(text(asset, "id"), &asset["layers"]);
  }
  J* find(const std::string& id) const {
    const auto it = layers_.find(id);
    return it == layers_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string, J*> layers_;
};

bool isPrecompLayer(const Json& layer) { return layer.is_object() && number(layer, "ty", -1) == 0; }

// Objects and arrays in a value (its nesting is bounded by the text's checked depth).
uint64_t objectsIn(const Json& j) {
  if (!j.is_structured()) return 0;
  uint64_t n = 1;
  for (const Json& member : j) n += objectsIn(member);
  return n;
}

// What the player would build for a document: the objects of every layer, a precomposition's
// counted again for every layer that shows it. Each asset is counted once; false for a
// precomposition that contains itself, one nested too deep, or a total beyond the bound.
class BuildCost {
 public:
  explicit BuildCost(const Json& root) : root_(root), precomps_(root) {}
  bool withinBounds() {
    const auto layers = root_.find("layers");
    return layers == root_.end() || (count(*layers, 0) <= kMaxBuiltObjects && !refused_);
  }

 private:
  static uint64_t add(uint64_t a, uint64_t b) { return std::min(a + b, kMaxBuiltObjects + 1); }
  uint64_t count(const Json& list, int depth) {
    if (!list.is_array()) return 0;
    uint64_t total = 0;
    for (const Json& layer : list) {
      total = add(total, objectsIn(layer));
      if (isPrecompLayer(layer)) total = add(total, asset(text(layer, "refId"), depth + 1));
      if (refused_ || total > kMaxBuiltObjects) return kMaxBuiltObjects + 1;
    }
    return total;
  }
  uint64_t asset(const std::string& id, int depth) {
    if (const auto done = counted_.find(id); done != counted_.end()) return done->second;
    if (depth > kMaxPrecompDepth || !open_.insert(id).second) {
      refused_ = true;
      return 0;
    }
    const Json* layers = precomps_.find(id);
    const uint64_t n = layers ? count(*layers, depth) : 0;
    open_.erase(id);
    counted_.emplace(id, n);
    return n;
  }

  const Json& root_;
  PrecompIndex<const Json> precomps_;
  std::unordered_map<std::string, uint64_t> counted_;
  std::unordered_set<std::string> open_;
  bool refused_ = false;
};

// Visits the nodes that carry properties, in document order: a layer's transform ("ks") and a
// group's (its "tr" item) under the layer's or group's name, a fill's or stroke's colour under
// its own. Precompositions are entered through the assets they reference (the document was
// checked for cycles and its size when it was built).
template <class J, class F>
void visitItems(J& list, int depth, F& f) {
  if (!list.is_array() || depth > 64) return;
  for (auto& item : list) {
    if (!item.is_object()) continue;
    const std::string type = text(item, "ty"), name = text(item, "nm");
    if (type == "gr") {
      if (auto it = item.find("it"); it != item.end() && it->is_array()) {
        for (auto& member : *it)
          if (member.is_object() && text(member, "ty") == "tr") f(kTransform, name, member);
        visitItems(*it, depth + 1, f);
      }
    } else if (type == "fl" || type == "st") {
      f(kPaint, name, item);
    }
  }
}

template <class J, class F>
void visitLayers(const PrecompIndex<J>& precomps, J& list, int depth, F& f) {
  if (!list.is_array() || depth > kMaxPrecompDepth) return;
  for (auto& layer : list) {
    if (!layer.is_object()) continue;
    const std::string name = text(layer, "nm");
    if (auto ks = layer.find("ks"); ks != layer.end() && ks->is_object()) f(kTransform, name, *ks);
    if (auto shapes = layer.find("shapes"); shapes != layer.end()) visitItems(*shapes, depth, f);
    if (!isPrecompLayer(layer)) continue;
    if (J* layers = precomps.find(text(layer, "refId"))) visitLayers(precomps, *layers, depth + 1, f);
  }
}

template <class J, class F>
void visitNodes(J& root, F&& f) {
  const PrecompIndex<J> precomps(root);
  if (auto layers = root.find("layers"); layers != root.end()) visitLayers(precomps, *layers, 0, f);
}

std::string base64(const std::vector<uint8_t>& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// The player reads images from files or from embedded data URIs; an image asset whose name is
// one of the build's assets is given that asset's bytes embedded. Names that no asset has stay
// as they are (the player draws nothing for them).
void embedImageAssets(Json& root, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& assets) {
  const auto list = root.find("assets");
  if (list == root.end() || !list->is_array()) return;
  for (Json& asset : *list) {
    if (!asset.is_object() || asset.contains("layers")) continue;
    const auto path = asset.find("p");
    if (path == asset.end() || !path->is_string()) continue;
    const std::string name = path->get<std::string>();
    for (const auto& [assetName, bytes] : assets)
      if (assetName == name) {
        asset["u"] = "";
        asset["p"] = "data:image/png;base64," + base64(bytes);
        asset["e"] = 1;
        break;
      }
  }
}

Json fixed(Json value) { return Json{{"a", 0}, {"k", std::move(value)}}; }

template <class V>
bool hasKey(const std::vector<LottieProperty<V>>& list, std::string_view key) {
  return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.key == key; });
}

template <class V>
void store(std::vector<LottieProperty<V>>& list, std::string_view key, const V& value) {
  for (auto& p : list)
    if (p.key == key) p.value = value;
}

}  // namespace

struct LottieAnimation::Document {
  Json root;
};

LottieAnimation::~LottieAnimation() = default;

std::unique_ptr<LottieAnimation> LottieAnimation::make(std::string_view json, std::span<const LottieAsset> assets,
                                                       std::string_view prefix, DemandServices& services) {
  // Refused while its text needs absent text data; the depth bound also keeps the player's
  // recursive parser away from texts nested deeper than any animation.
  if (skottieTextData(json, assets, services) != 0 || !isJson(json)) return nullptr;
  Json root = Json::parse(json, nullptr, false);
  if (!root.is_object() || !BuildCost(root).withinBounds()) return nullptr;
  std::unique_ptr<LottieAnimation> animation(new LottieAnimation());
  LottieAnimation& a = *animation;
  for (const LottieAsset& asset : assets)
    a.ownedAssets_.emplace_back(std::string(asset.name), std::vector<uint8_t>(asset.data, asset.data + asset.size));
  if (!a.ownedAssets_.empty()) embedImageAssets(root, a.ownedAssets_);
  // The player is given the document as parsed here, never the text: a member given twice is
  // then the one the checks above saw (from the text, the player takes a shape's first type
  // where the checks saw the last, and leaks a name given twice).
  a.player_ = rlottie::Animation::loadFromData(root.dump(), std::string(), std::string(), false);
  if (!a.player_) return nullptr;
  a.version_ = text(root, "v");
  a.inPoint_ = number(root, "ip", 0);
  a.outPoint_ = number(root, "op", 0);
  a.fps_ = number(root, "fr", 0);
  a.width_ = float(number(root, "w", 0));
  a.height_ = float(number(root, "h", 0));
  if (!(a.fps_ > 0) || !(a.outPoint_ > a.inPoint_) || !(a.width_ > 0) || !(a.height_ > 0)) return nullptr;
  // The player's clock is an f32 and its frames are counted in 32 bits: an out-point past 2^24
  // (over 64 hours at 72 frames a second) has frames that clock cannot tell apart, and a span
  // shorter than the clock's step at its out-point has no frame to show.
  if (!(a.outPoint_ <= kLastOutPoint) || !(double(std::nextafter(float(a.outPoint_), -INFINITY)) >= a.inPoint_))
    return nullptr;
  a.frame_ = uint32_t(std::max(0.0, a.inPoint_));
  const double span = a.outPoint_ - a.inPoint_;
  for (const auto& [name, start, end] : a.player_->markers())
    a.markers_.push_back({name, (start - a.inPoint_) / span, (end - a.inPoint_) / span});
  // Keys are node names that start with the prefix (every named node for an empty prefix).
  const std::string keyPrefix(prefix);
  visitNodes(root, [&](int kind, const std::string& name, const Json& node) {
    if (name.empty() || name.compare(0, keyPrefix.size(), keyPrefix) != 0) return;
    if (kind == kPaint) {
      const auto c = node.find("c");
      a.colors_.push_back({name, argb(c == node.end() ? Json() : staticValue(*c))});
    } else {
      a.opacities_.push_back({name, scalar(node, "o", 100)});
      a.transforms_.push_back({name, transformOf(node)});
    }
  });
  a.document_ = std::make_unique<Document>(Document{std::move(root)});
  return animation;
}

gfx::Rect LottieAnimation::seek(double t, bool byFrame) {
  const double frame = byFrame ? t : double(float(t)) * duration() * fps_;
  // The last representable time before the out-point, as the player's f32 clock has it.
  const double last = double(std::nextafter(float(outPoint_), -INFINITY));
  double time = inPoint_ + frame;
  time = std::isnan(time) ? inPoint_ : std::clamp(time, inPoint_, last);
  const uint32_t whole = uint32_t(std::max(0.0, std::floor(time)));
  if (whole != frame_) changed_ = true;
  frame_ = whole;
  const bool damaged = changed_;
  changed_ = false;
  return damaged ? gfx::Rect::makeWH(width_, height_) : gfx::Rect();
}

void LottieAnimation::refreshIfChanged() {
  if (!propertiesChanged_) return;
  propertiesChanged_ = false;
  // Built from the document this animation was built from, with the values set since.
  if (auto rebuilt = rlottie::Animation::loadFromData(document_->root.dump(), std::string(), std::string(), false))
    player_ = std::move(rebuilt);
}

template <class F>
bool LottieAnimation::setProperty(std::string_view key, int kind, F&& apply) {
  bool found = false;
  visitNodes(document_->root, [&](int nodeKind, const std::string& name, Json& node) {
    if (name != key || (nodeKind == kPaint) != (kind == kPaint)) return;
    apply(node);
    found = true;
  });
  if (found) propertiesChanged_ = changed_ = true;
  return found;
}

std::vector<uint8_t> LottieAnimation::pixels(int width, int height) {
  std::vector<uint8_t> rgba(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4);
  if (rgba.empty()) return rgba;
  refreshIfChanged();
  std::vector<uint32_t> argbPixels(size_t(width) * height, 0);
  player_->renderSync(frame_, rlottie::Surface(argbPixels.data(), size_t(width), size_t(height), size_t(width) * 4),
                      false);
  for (size_t i = 0; i < argbPixels.size(); ++i) {
    const uint32_t p = argbPixels[i];  // premultiplied 0xAARRGGBB
    rgba[4 * i] = uint8_t(p >> 16);
    rgba[4 * i + 1] = uint8_t(p >> 8);
    rgba[4 * i + 2] = uint8_t(p);
    rgba[4 * i + 3] = uint8_t(p >> 24);
  }
  return rgba;
}

void LottieAnimation::render(gfx::Canvas& canvas, const gfx::Rect* destination) {
  drawFrameFitted(canvas, width_, height_, destination,
                  [this](int w, int h) { return gfx::Image::makeFromRGBA(w, h, pixels(w, h)); });
}

bool LottieAnimation::setColor(std::string_view key, const std::array<float, 4>& rgba) {
  if (!hasKey(colors_, key)) return false;
  // Stored at 8 bits per channel, as the property keeps it.
  const auto q = [](float v) { return std::lround(std::clamp(v, 0.0f, 1.0f) * 255); };
  const Json colour = Json::array({q(rgba[0]) / 255.0, q(rgba[1]) / 255.0, q(rgba[2]) / 255.0, q(rgba[3]) / 255.0});
  store(colors_, key,
        uint32_t(q(rgba[3])) << 24 | uint32_t(q(rgba[0])) << 16 | uint32_t(q(rgba[1])) << 8 | uint32_t(q(rgba[2])));
  return setProperty(key, kPaint, [&](Json& paint) { paint["c"] = fixed(colour); });
}

bool LottieAnimation::setOpacity(std::string_view key, float opacity) {
  if (!hasKey(opacities_, key)) return false;
  store(opacities_, key, opacity);
  return setProperty(key, kOpacity, [&](Json& transform) { transform["o"] = fixed(opacity); });
}

bool LottieAnimation::setTransform(std::string_view key, const TransformValues& v) {
  // The player draws no skew: a transform that asks for one is not applied.
  if (!hasKey(transforms_, key) || v[7] != 0) return false;
  store(transforms_, key, v);
  return setProperty(key, kTransform, [&](Json& t) {
    t["a"] = fixed(Json::array({v[0], v[1], 0}));
    t["p"] = fixed(Json::array({v[2], v[3], 0}));
    t["s"] = fixed(Json::array({v[4], v[5], 100}));
    t["r"] = fixed(v[6]);
    t["sk"] = fixed(v[7]);
    t["sa"] = fixed(v[8]);
  });
}

}  // namespace tarvo::render::media::lottie
