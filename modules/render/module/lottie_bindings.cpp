// The Lottie names. Building animations and their demand passes run in the Lottie side module
// through its entry table; the module does not call that table yet, so the animation makers
// answer null and a demand question that would need a pass answers 1 (cannot answer). Every
// answer that the installed tables and the text data decide is given as such.
#include "module/lottie_bindings.h"

#include <cstdint>
#include <string>

#include "bind/bind.h"
#include "media/media_state.h"
#include "media/side_modules.h"

namespace tarvo::render {
namespace {

constexpr std::int32_t kNothingNeeded = 0;
constexpr std::int32_t kCannotAnswer = 1;
constexpr std::int32_t kLoadFirst = 2;

bool gifInstalled() { return media::mediaState().sideModules.gifReady(); }
bool skottieInstalled() { return media::mediaState().sideModules.skottieReady(); }
bool textDataRegistered() { return media::mediaState().textData.ready(); }

// The animations scripts hold (made by the side module's builder).
class ManagedAnimation final : public bind::RefCounted {};
class Animation final : public bind::RefCounted {};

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

bind::Ref<ManagedAnimation> makeManagedAnimation(std::string, std::uint32_t, std::uint32_t, std::uint32_t,
                                                std::uint32_t, std::string, bind::Value, bind::Value) {
  return {};
}
bind::Ref<Animation> makeAnimation(std::string) { return {}; }

}  // namespace

void registerGifEncodedDemand() { bind::function<&gifEncodedDemand>("_tarvoGifEncodedDemand"); }
void registerSkottieGifDemand() { bind::function<&skottieGifDemand>("_tarvoSkottieGifDemand"); }
void registerSkottieRawGifDemand() { bind::function<&skottieRawGifDemand>("_tarvoSkottieRawGifDemand"); }
void registerSkottieTextDemand() { bind::function<&skottieTextDemand>("_tarvoSkottieTextDemand"); }
void registerSkottieRawTextDemand() { bind::function<&skottieRawTextDemand>("_tarvoSkottieRawTextDemand"); }

void registerLottieList() {
  bind::Class<ManagedAnimation>("ManagedAnimation");
  bind::Class<Animation>("Animation");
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
