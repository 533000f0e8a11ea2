// The touch ripple's and the switch control's exports, the SVG colour exports and paint copy,
// and the script bindings of the effects. The ripple program is shared between the export and
// the binding "p1": whichever comes first makes it. The switch's nine-patch records are loaded
// on first use and kept for the life of the instance; so are the SVG programs.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bind/bind.h"
#include "layout/box/switch_assets.h"
#include "layout/box/svg_filters.h"
#include "layout/box/switch_control.h"
#include "layout/box/touch_ripple.h"
#include "module/drawing/codec_images.h"
#include "module/effects/control_effects.h"
#include "module/walk/module_walk.h"

namespace gfx = tarvo::gfx;
namespace box = tarvo::render::box;

#define TARVO_EXPORT(name) __attribute__((export_name(#name)))

namespace tarvo::render {
namespace {

struct EffectSlot {
  gfx::Ref<gfx::RuntimeEffect> effect;
  std::uint8_t attempted = 0;
};

EffectSlot& rippleSlot() {
  static EffectSlot slot;
  return slot;
}

// Binding "p1": the ripple program, handed to the script with its own reference (null when
// the program is unavailable).
gfx::RuntimeEffect* rippleEffectBinding() { return rippleEffect().release(); }

box::SvgEffects& svgEffects() {
  static box::SvgEffects effects;
  return effects;
}

// Binding "p17": the four coefficients, the exact flag, then the two inputs; the script keeps
// its references to the inputs and the filter takes its own.
gfx::ImageFilter* svgArithmeticBinding(float k1, float k2, float k3, float k4, bool exact, gfx::ImageFilter* foreground,
                                       gfx::ImageFilter* background) {
  return box::svgArithmeticFilter(svgEffects(), exact, gfx::Ref<gfx::ImageFilter>::retain(foreground),
                                  gfx::Ref<gfx::ImageFilter>::retain(background), k1, k2, k3, k4)
      .release();
}

// Binding "p18": the quantising colour-filter program (null when unavailable).
gfx::RuntimeEffect* svgSourceColorBinding() { return box::svgSourceColorEffect(svgEffects()).release(); }

// The switch's PNGs through the native codecs (libpng): premultiplied RGBA of the image's
// size, at most 4096 a side.
gfx::Ref<gfx::Image> decodePng(const std::uint8_t* data, std::size_t size) {
  return decodePremultiplied(data, size, [](int width, int height) { return width <= 4096 && height <= 4096; });
}

box::SwitchImages& switchImages() {
  static box::NinePatchRecord tracks[box::kNinePatchDensities], thumbs0[box::kNinePatchDensities],
      thumbs1[box::kNinePatchDensities];
  static box::SwitchImages images{box::switchTrackAssets(),
                                  {box::switchThumbAssets(0), box::switchThumbAssets(1)},
                                  tracks,
                                  {thumbs0, thumbs1},
                                  &decodePng};
  return images;
}

}  // namespace

gfx::Ref<gfx::RuntimeEffect> rippleEffect() {
  EffectSlot& slot = rippleSlot();
  if ((slot.attempted & 1) == 0) {
    slot.attempted = 1;
    std::string error;
    slot.effect = box::makeTouchRippleEffect(&error);
  }
  return slot.effect;
}

void registerBoxColorFilterEffect() { bind::function<&svgSourceColorBinding>("p18"); }
void registerArithmeticFilter() { bind::function<&svgArithmeticBinding>("p17"); }
void registerRippleEffect() { bind::function<&rippleEffectBinding>("p1"); }

}  // namespace tarvo::render

extern "C" {

TARVO_EXPORT(_tarvo_box_android_ripple)
int32_t tarvo_box_android_ripple(int32_t canvas, double x, double y, double width, double height, double touchX,
                                 double touchY, double radius, double progress, double phase, double scale, float red,
                                 float green, float blue, float alpha) {
  using namespace tarvo::render;
  gfx::Canvas* target = moduleWalk().canvases.find(canvas);
  if (target == nullptr || !(width > 0) || !(height > 0) || !(radius > 0) || !(scale > 0)) return 0;
  gfx::Ref<gfx::RuntimeEffect> effect = rippleEffect();
  if (!effect) return 0;
  box::TouchRipple ripple;
  ripple.x = x;
  ripple.y = y;
  ripple.width = width;
  ripple.height = height;
  ripple.touchX = touchX;
  ripple.touchY = touchY;
  ripple.radius = radius;
  ripple.progress = progress;
  ripple.phase = phase;
  ripple.scale = scale;
  ripple.color[0] = red;
  ripple.color[1] = green;
  ripple.color[2] = blue;
  ripple.color[3] = alpha;
  return box::paintTouchRipple(target, effect.get(), ripple);
}

TARVO_EXPORT(_tarvo_box_android_switch)
int32_t tarvo_box_android_switch(int32_t canvas, double x, double y, double width, double height, double position,
                                 double scale, int32_t thumbVariant, int32_t rightToLeft, float trackRed,
                                 float trackGreen, float trackBlue, float trackAlpha, float thumbRed, float thumbGreen,
                                 float thumbBlue, float thumbAlpha) {
  using namespace tarvo::render;
  box::SwitchControl control;
  control.x = x;
  control.y = y;
  control.width = width;
  control.height = height;
  control.position = position;
  control.scale = scale;
  control.thumbVariant = thumbVariant;
  control.rightToLeft = rightToLeft != 0;
  const float track[4] = {trackRed, trackGreen, trackBlue, trackAlpha};
  const float thumb[4] = {thumbRed, thumbGreen, thumbBlue, thumbAlpha};
  std::copy(track, track + 4, control.trackColor);
  std::copy(thumb, thumb + 4, control.thumbColor);
  return box::paintSwitch(moduleWalk().canvases.find(canvas), control, switchImages());
}

TARVO_EXPORT(_tarvo_svg_source_color)
void tarvo_svg_source_color(gfx::Paint* paint, int32_t enable) {
  box::svgSourceColor(tarvo::render::svgEffects(), paint, enable != 0);
}

TARVO_EXPORT(_tarvo_skpaint_assign)
void tarvo_skpaint_assign(gfx::Paint* destination, const gfx::Paint* source) { box::paintAssign(destination, source); }

}  // extern "C"
