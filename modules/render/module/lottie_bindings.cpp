// The Lottie names. Animations are played by the native player behind the gfx_lottie_* imports:
// the module runs the text-data check over the document (and the assets of a managed build)
// first, and a frame reaches the script's canvas as an image draw. The demand functions that
// would need the side module's passes still answer 1 (cannot answer); every answer that the
// installed tables and the text data decide is given as such.
#include "module/lottie_bindings.h"

#include <cstdint>
#include <string>

#include <vector>

#include "bind/bind.h"
#include "gfx/canvas.h"
#include "media/codec_imports.h"
#include "media/lottie/lottie_demand.h"
#include "media/lottie/lottie_frame_draw.h"
#include "media/lottie/lottie_imports.h"
#include "media/media_state.h"
#include "media/side_modules.h"
#include "module/drawing_bindings.h"
#include "module/drawing_values.h"

extern "C" {
int32_t tarvo_text_data_ready();
int32_t tarvo_text_demand_utf8(uint32_t address, int32_t length);
int32_t tarvo_text_require_utf8(uint32_t address, int32_t length);
}

namespace tarvo::render {
namespace {

constexpr std::int32_t kNothingNeeded = 0;
constexpr std::int32_t kCannotAnswer = 1;
constexpr std::int32_t kLoadFirst = 2;

bool gifInstalled() { return media::mediaState().sideModules.gifReady(); }
bool skottieInstalled() { return media::mediaState().sideModules.skottieReady(); }
bool textDataRegistered() { return media::mediaState().textData.ready(); }

std::uint32_t addressOf(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// The demand checks a build makes, answered by the module's own text data and GIF table.
class ModuleDemandServices final : public media::lottie::DemandServices {
 public:
  bool textDataReady() override { return tarvo_text_data_ready() != 0; }
  std::int32_t textDemandUtf8(const std::uint8_t* text, std::int32_t length) override {
    return tarvo_text_demand_utf8(addressOf(text), length);
  }
  std::int32_t textRequireUtf8(const std::uint8_t* text, std::int32_t length) override {
    return tarvo_text_require_utf8(addressOf(text), length);
  }
  bool gifReady() override { return gifInstalled(); }
  std::int32_t gifRequire(const std::uint8_t* bytes, std::size_t length) override {
    return media::gifRequire(media::moduleMemory(), addressOf(bytes), std::uint32_t(length), gifInstalled());
  }
};

// An animation the native player holds; the handle is released with the last reference.
class PlayedAnimation : public bind::RefCounted {
 public:
  explicit PlayedAnimation(std::uint32_t handle) : handle_(handle) {
    alignas(8) double info[4] = {};
    gfx_lottie_info(handle_, addressOf(info));
    duration_ = info[0];
    fps_ = info[1];
    width_ = float(info[2]);
    height_ = float(info[3]);
  }
  ~PlayedAnimation() override { gfx_lottie_release(handle_); }

  std::uint32_t handle() const { return handle_; }
  double duration() const { return duration_; }
  double fps() const { return fps_; }
  float width() const { return width_; }
  float height() const { return height_; }

 private:
  std::uint32_t handle_;
  double duration_ = 0, fps_ = 0;
  float width_ = 0, height_ = 0;
};

class ManagedAnimation final : public PlayedAnimation {
  using PlayedAnimation::PlayedAnimation;
};
class Animation final : public PlayedAnimation {
  using PlayedAnimation::PlayedAnimation;
};

// Builds through the native player: null while the text needs absent text data, for asset
// arrays that are not valid and for documents the player refuses.
std::uint32_t buildAnimation(const std::string& json, std::uint32_t count, std::uint32_t names, std::uint32_t datas,
                             std::uint32_t sizes, const std::string& prefix, std::int32_t mode) {
  if (!skottieInstalled()) return 0;
  std::vector<media::lottie::LottieAsset> assets;
  if (mode != media::lottie::kBuildPlain &&
      media::lottie::readAssetArrays(media::moduleMemory(), count, names, datas, sizes, assets) != 0)
    return 0;
  ModuleDemandServices services;
  if (media::lottie::skottieTextData(json, assets, services) != 0) return 0;
  alignas(4) const std::uint32_t request[9] = {addressOf(json.data()), std::uint32_t(json.size()),
                                               mode == media::lottie::kBuildPlain ? 0 : count, names, datas, sizes,
                                               addressOf(prefix.data()), std::uint32_t(prefix.size()),
                                               std::uint32_t(mode)};
  return gfx_lottie_make(addressOf(request));
}

template <class A>
std::string version(A& animation) {
  alignas(4) std::uint32_t length = 0;
  const std::uint32_t bytes = gfx_lottie_version(animation.handle(), addressOf(&length));
  if (bytes == 0) return {};
  if (length == 0) {
    gfx_codec_release(bytes);
    return {};
  }
  std::string text(length, '\0');
  if (gfx_codec_take(bytes, addressOf(text.data()), length) == 0) return {};
  return text;
}
template <class A>
double duration(A& animation) { return animation.duration(); }
template <class A>
double fps(A& animation) { return animation.fps(); }
template <class A>
void size(A& animation, std::uint32_t out) {
  float* at = drawing::memoryAt<float>(out, "Animation._size: no size address");
  at[0] = animation.width();
  at[1] = animation.height();
}
template <class A>
void render(A& animation, gfx::Canvas& canvas, std::uint32_t rect) {
  const gfx::Rect destination = drawing::rectAt(rect, "Animation._render: no rectangle");
  drawOnLiveCanvas(canvas, [&](gfx::Canvas& live) {
    media::lottie::drawFrameFitted(live, animation.width(), animation.height(), &destination, [&](int w, int h) {
      std::vector<std::uint8_t> rgba(std::size_t(w) * std::size_t(h) * 4);
      if (gfx_lottie_pixels(animation.handle(), std::uint32_t(w), std::uint32_t(h), addressOf(rgba.data())) == 0)
        rgba.clear();
      return rgba;
    });
  });
}
void seek(Animation& animation, float t) { gfx_lottie_seek(animation.handle(), double(t), 0, 0); }
void seekFrame(Animation& animation, double frame) { gfx_lottie_seek(animation.handle(), frame, 1, 0); }
void managedSeek(ManagedAnimation& animation, float t, std::uint32_t rect) {
  gfx_lottie_seek(animation.handle(), double(t), 0, rect);
}
void managedSeekFrame(ManagedAnimation& animation, double frame, std::uint32_t rect) {
  gfx_lottie_seek(animation.handle(), frame, 1, rect);
}

enum class InputState : std::int32_t { Down = 0, Up = 1, Move = 2, Right = 3, Left = 4 };
enum class ModifierKey : std::int32_t { None = 0, Shift = 1, Control = 2, Option = 4, Command = 8, FirstPress = 16 };
enum class VerticalTextAlign : std::uint8_t { Top = 0, TopBaseline = 1, VisualTop = 5, VisualCenter = 6, VisualBottom = 7 };
enum class ResizePolicy : std::uint8_t { None = 0, ScaleToFit = 1, DownscaleToFit = 2 };

struct SlottableTextProperty {
  bind::Value typeface;
  std::string text;
  float textSize = 0, minTextSize = 0, maxTextSize = 0, strokeWidth = 0, lineHeight = 0, lineShift = 0, ascent = 0;
  std::int32_t maxLines = 0, horizAlign = 0;
  VerticalTextAlign vertAlign = VerticalTextAlign::Top;
  std::int32_t strokeJoin = 0, direction = 0, linebreak = 0;
  ResizePolicy resize = ResizePolicy::None;
  std::uint32_t fillColorPtr = 0, strokeColorPtr = 0, boundingBoxPtr = 0;
};

// "_tarvoGifEncodedDemand": 2 for bytes beginning "GIF8" while no GIF table is installed.
std::int32_t gifEncodedDemand(bind::Value value) {
  std::uint8_t head[4] = {};
  const std::uint32_t length = tarvo_bind_value_bytes(value.handle(), head, 4);
  return !gifInstalled() && media::looksLikeGif(head, length) ? kLoadFirst : kNothingNeeded;
}

std::int32_t skottieGifDemand(std::string, bind::Value) {
  if (gifInstalled()) return kNothingNeeded;
  return kCannotAnswer;
}
std::int32_t skottieRawGifDemand(std::string, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  if (gifInstalled()) return kNothingNeeded;
  return kCannotAnswer;
}
std::int32_t skottieTextDemand(std::string, bind::Value) {
  if (!skottieInstalled() || textDataRegistered()) return kNothingNeeded;
  return kCannotAnswer;
}
std::int32_t skottieRawTextDemand(std::string, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  if (!skottieInstalled() || textDataRegistered()) return kNothingNeeded;
  return kCannotAnswer;
}
std::int32_t gifSlotDemand(ManagedAnimation&, std::string) { return kCannotAnswer; }

// The sound map and the logger are taken over and released: the player has no audio and no
// log hook.
bind::Ref<ManagedAnimation> makeManagedAnimation(std::string json, std::uint32_t count, std::uint32_t names,
                                                std::uint32_t datas, std::uint32_t sizes, std::string prefix,
                                                bind::Value, bind::Value) {
  const std::uint32_t handle = buildAnimation(json, count, names, datas, sizes, prefix, media::lottie::kBuildManaged);
  return handle ? bind::Ref<ManagedAnimation>::adopt(new ManagedAnimation(handle)) : bind::Ref<ManagedAnimation>();
}
bind::Ref<Animation> makeAnimation(std::string json) {
  const std::uint32_t handle = buildAnimation(json, 0, 0, 0, 0, {}, media::lottie::kBuildPlain);
  return handle ? bind::Ref<Animation>::adopt(new Animation(handle)) : bind::Ref<Animation>();
}

}  // namespace

void registerGifEncodedDemand() { bind::function<&gifEncodedDemand>("_tarvoGifEncodedDemand"); }
void registerSkottieGifDemand() { bind::function<&skottieGifDemand>("_tarvoSkottieGifDemand"); }
void registerSkottieRawGifDemand() { bind::function<&skottieRawGifDemand>("_tarvoSkottieRawGifDemand"); }
void registerSkottieTextDemand() { bind::function<&skottieTextDemand>("_tarvoSkottieTextDemand"); }
void registerSkottieRawTextDemand() { bind::function<&skottieRawTextDemand>("_tarvoSkottieRawTextDemand"); }

void registerLottieList() {
  bind::Class<ManagedAnimation>("ManagedAnimation")
      .method<&version<ManagedAnimation>>("version")
      .method<&duration<ManagedAnimation>>("duration")
      .method<&fps<ManagedAnimation>>("fps")
      .method<&size<ManagedAnimation>>("_size")
      .method<&render<ManagedAnimation>>("_render")
      .method<&managedSeek>("_seek")
      .method<&managedSeekFrame>("_seekFrame");
  bind::Class<Animation>("Animation")
      .method<&version<Animation>>("version")
      .method<&duration<Animation>>("duration")
      .method<&fps<Animation>>("fps")
      .method<&size<Animation>>("_size")
      .method<&render<Animation>>("_render")
      .method<&seek>("seek")
      .method<&seekFrame>("seekFrame");
  bind::function<&gifSlotDemand>("_tarvoSkottieGifSlotDemand");
  bind::function<&makeManagedAnimation>("_MakeManagedAnimation");
  bind::function<&makeAnimation>("MakeAnimation");
  bind::constant("skottie", true);
  bind::constant("managed_skottie", true);
  bind::Enum<InputState>("InputState")
      .value("Down", InputState::Down)
      .value("Up", InputState::Up)
      .value("Move", InputState::Move)
      .value("Right", InputState::Right)
      .value("Left", InputState::Left);
  bind::Enum<ModifierKey>("ModifierKey")
      .value("None", ModifierKey::None)
      .value("Shift", ModifierKey::Shift)
      .value("Control", ModifierKey::Control)
      .value("Option", ModifierKey::Option)
      .value("Command", ModifierKey::Command)
      .value("FirstPress", ModifierKey::FirstPress);
  bind::Enum<VerticalTextAlign>("VerticalTextAlign")
      .value("Top", VerticalTextAlign::Top)
      .value("TopBaseline", VerticalTextAlign::TopBaseline)
      .value("VisualTop", VerticalTextAlign::VisualTop)
      .value("VisualCenter", VerticalTextAlign::VisualCenter)
      .value("VisualBottom", VerticalTextAlign::VisualBottom);
  bind::Enum<ResizePolicy>("ResizePolicy")
      .value("None", ResizePolicy::None)
      .value("ScaleToFit", ResizePolicy::ScaleToFit)
      .value("DownscaleToFit", ResizePolicy::DownscaleToFit);
  bind::Record<SlottableTextProperty>("SlottableTextProperty")
      .field<&SlottableTextProperty::typeface>("typeface")
      .field<&SlottableTextProperty::text>("text")
      .field<&SlottableTextProperty::textSize>("textSize")
      .field<&SlottableTextProperty::minTextSize>("minTextSize")
      .field<&SlottableTextProperty::maxTextSize>("maxTextSize")
      .field<&SlottableTextProperty::strokeWidth>("strokeWidth")
      .field<&SlottableTextProperty::lineHeight>("lineHeight")
      .field<&SlottableTextProperty::lineShift>("lineShift")
      .field<&SlottableTextProperty::ascent>("ascent")
      .field<&SlottableTextProperty::maxLines>("maxLines")
      .field<&SlottableTextProperty::horizAlign>("horizAlign")
      .field<&SlottableTextProperty::vertAlign>("vertAlign")
      .field<&SlottableTextProperty::strokeJoin>("strokeJoin")
      .field<&SlottableTextProperty::direction>("direction")
      .field<&SlottableTextProperty::linebreak>("linebreak")
      .field<&SlottableTextProperty::resize>("resize")
      .field<&SlottableTextProperty::fillColorPtr>("_fillColorPtr")
      .field<&SlottableTextProperty::strokeColorPtr>("_strokeColorPtr")
      .field<&SlottableTextProperty::boundingBoxPtr>("_boundingBoxPtr");
}

}  // namespace tarvo::render
