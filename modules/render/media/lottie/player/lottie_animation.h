// A Lottie animation played by librlottie and drawn into the drawing layer: build (refused
// while its text needs absent text data, for text that does not parse or nests too deep, for
// precompositions that contain themselves, nest more than 64 deep or would have the player build
// more than about a million objects, and for documents the player rejects), timing, size, version, seeking, rendering, markers and the
// colour, opacity and transform properties named by key. What the player cannot do (text
// layers and text properties, slots, the text editor, external animations, skew) answers as
// missing: null or false, never as a silent success. Properties are set in the animation's
// document, from which the player is rebuilt before it next draws.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/geometry.h"
#include "media/lottie/lottie_demand.h"

namespace rlottie {
class Animation;
}

namespace tarvo::render::media::lottie {

struct LottieMarker {
  std::string name;
  double t0 = 0, t1 = 0;  // normalised: 0 the in-point, 1 the out-point
};

// anchor x, y, position x, y, scale x, y (percent), rotation, skew, skew axis (degrees).
using TransformValues = std::array<float, 9>;

template <class V>
struct LottieProperty {
  std::string key;
  V value;
};

class LottieAnimation {
 public:
  ~LottieAnimation();
  LottieAnimation(const LottieAnimation&) = delete;
  LottieAnimation& operator=(const LottieAnimation&) = delete;

  // A plain build has no assets and no key prefix; a managed one lists the properties of
  // nodes whose names start with the prefix (all named nodes for an empty prefix).
  static std::unique_ptr<LottieAnimation> make(std::string_view json, std::span<const LottieAsset> assets,
                                               std::string_view prefix, DemandServices& services);

  const std::string& version() const { return version_; }
  double duration() const { return (outPoint_ - inPoint_) / fps_; }  // seconds
  double fps() const { return fps_; }
  float width() const { return width_; }
  float height() const { return height_; }

  // Normalised time (narrowed to f32, 0 start, 1 end) or a frame counted from the in-point.
  // The composition time is clamped below the out-point; the player draws whole frames.
  // Returns the damaged bounds: the whole animation when the drawing may have changed.
  gfx::Rect seek(double t, bool byFrame);
  // The frame the player draws now (composition frames, the in-point included).
  uint32_t currentFrame() const { return frame_; }

  // Draws the current frame; with a rectangle the animation is centred and scaled to fit it,
  // else drawn at (0, 0) at its own size. Clipped to the animation's rectangle.
  void render(gfx::Canvas& canvas, const gfx::Rect* destination);
  // The current frame at width × height, premultiplied RGBA (what render draws).
  std::vector<uint8_t> pixels(int width, int height);

  const std::vector<LottieMarker>& markers() const { return markers_; }
  const std::vector<LottieProperty<uint32_t>>& colorProps() const { return colors_; }    // ARGB
  const std::vector<LottieProperty<float>>& opacityProps() const { return opacities_; }  // 0 to 100
  const std::vector<LottieProperty<TransformValues>>& transformProps() const { return transforms_; }

  // True when the key names at least one property of the kind (each one is set).
  bool setColor(std::string_view key, const std::array<float, 4>& rgba);
  bool setOpacity(std::string_view key, float opacity);
  bool setTransform(std::string_view key, const TransformValues& values);

  // The player has no text layers, slots or editor: these report what is missing.
  static constexpr bool kHasTextProperties = false;
  static constexpr bool kHasSlots = false;
  static constexpr bool kHasEditor = false;
  bool setText(std::string_view, std::string_view, float) { return false; }

 private:
  LottieAnimation() = default;
  struct Document;
  void refreshIfChanged();
  template <class F>
  bool setProperty(std::string_view key, int kind, F&& apply);

  std::unique_ptr<Document> document_;
  std::unique_ptr<rlottie::Animation> player_;
  std::string version_;
  double inPoint_ = 0, outPoint_ = 0, fps_ = 0;
  float width_ = 0, height_ = 0;
  uint32_t frame_ = 0;
  bool changed_ = true;             // since the last seek's bounds
  bool propertiesChanged_ = false;  // since the player last drew
  std::vector<std::pair<std::string, std::vector<uint8_t>>> ownedAssets_;
  std::vector<LottieMarker> markers_;
  std::vector<LottieProperty<uint32_t>> colors_;
  std::vector<LottieProperty<float>> opacities_;
  std::vector<LottieProperty<TransformValues>> transforms_;
};

}  // namespace tarvo::render::media::lottie
