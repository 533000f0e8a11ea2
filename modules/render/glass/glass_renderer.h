// The glass renderer: replays a node's recorded glass program onto a canvas, each operation
// placed at the node's current origin and size with the node's animated overrides, and leaves
// the canvas as it found it. The two big operations, refraction over captured backdrop views
// (refraction_operation.cpp) and the built-in materials over a level pyramid
// (material_operation.cpp), share the routines declared here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "anim/glass_anim_params.h"
#include "gfx/canvas.h"
#include "gfx/image.h"
#include "gfx/matrix.h"
#include "gfx/runtime_effect.h"
#include "gfx/surface.h"
#include "glass/glass_state.h"

namespace tarvo::render::glass {

// The renderer's input record, built by its caller.
struct GlassDrawContext {
  std::int32_t slot = -1;
  double identity = 0;
  double deviceScale = 1;
  double opacity = 1;
  double steady = 0;
  double uncached = 0;
  double width = 0, height = 0;
  std::array<double, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
  double originX = 0, originY = 0;
};

// The animated override record of a node: the animation's record, read as it is written
// (lane bit k for code k; radius is code 8, interaction intensity code 0, layer opacity code 9).
using GlassOverride = anim::GlassAnimOverride;
namespace override_flag = anim::glass_override;
namespace override_code = anim::glass_code;

// What the renderer asks of the rest of the module.
struct GlassRenderServices {
  // The frame's surface (the one `_tarvo_glass_program_frame` named), or null.
  std::function<gfx::Surface*()> frameSurface;
  // The node's override record, when it has one.
  std::function<std::optional<GlassOverride>(std::int32_t slot)> overrideRecord;
  // The closing stamps of a drawn slot (the scene's retained generation into the slot and its
  // ancestors); absent without a scene.
  std::function<void(std::int32_t slot)> stampDrawn;
  // Clips to a box with four corner radii and a corner smoothing (plain rounded corners when
  // absent or when the smoothing is negative).
  std::function<void(gfx::Canvas&, double x, double y, double w, double h, const std::array<double, 4>& radii,
                     double smoothing)>
      clipBox;
  // A box shadow: colour black with alpha, the element box clipped out, optional normal blur
  // of sigma (0 for none), element and shadow boxes with their radii, corner smoothing.
  std::function<void(gfx::Canvas&, double alpha, double sigma, const std::array<double, 4>& box,
                     const std::array<double, 4>& radii, const std::array<double, 4>& shadowBox,
                     const std::array<double, 4>& shadowRadii, double smoothing)>
      boxShadow;
  // The walk's share of a glass's backdrop signature, appended to signature: the walk
  // context's values, the node's geometry and paint records, and what its ancestors and the
  // siblings before it paint behind capture (in points). False abandons the signature (no
  // walk context, a walk or clip that does not allow one, a backdrop that cannot be told);
  // absent, no signature is ever built.
  std::function<bool(std::int32_t slot, const gfx::Rect& capture, BackdropSignature& signature)> backdropSignature;
};

// The specialised copies of the refraction lens and ends programs: one per variant key (the
// program's letter and the raw bytes of its steady uniforms). On this system a variant is the
// same native kernel with its constant uniforms bound once, so the entry keeps the effect the
// draw uses; a failure is kept too and the plain effect is drawn. At most 32 entries: the
// cache is emptied before an insert when it holds more than 31.
class RefractionVariantCache {
 public:
  static constexpr std::size_t kMaxEntries = 32;
  struct Variant {
    gfx::Ref<gfx::RuntimeEffect> effect;  // null: the variant did not compile
    std::string replacements;             // "float(1)", "float2(0.5,-0.0)", … as folded in
  };
  // The variant of effect under key, made on a miss by make; the message sink hears a failure.
  const Variant& find(const std::string& key, const std::function<Variant()>& make);
  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  std::unordered_map<std::string, Variant> entries_;
};

// The uniform names a variant never folds into constants.
bool variantKeepsUniform(const std::string& name);
// "%.9g" of a value as a constant of the shading language: a negative zero reads "-0.0".
std::string variantNumber(float value);
// The variant key and replacement text of a lens (ends = false) or ends program's uniforms.
struct VariantKey {
  std::string key;
  std::vector<std::pair<std::string, std::string>> replacements;  // uniform name, constant
};
VariantKey refractionVariantKey(const gfx::RuntimeEffect& effect, const std::vector<std::uint8_t>& uniforms, bool ends);

// The motion of a slot's material glass between frames.
struct MaterialMotion {
  double key = 0;
  const gfx::Surface* surface = nullptr;  // compared, not retained
  double last = 0, fastUntil = 0;
  std::array<double, 8> corners{};
};

// The material operation's record: reused by every material draw of the module instance.
struct MaterialPassRecord {
  std::uint8_t reduced = 0;
  std::array<double, 4> downsample{};  // capture offset x, y, grid step, companion
  double textureWidth = 0, textureHeight = 0;
  std::array<double, 8> rects{};  // material rectangle, outer rectangle
  std::unordered_map<std::int32_t, MaterialMotion> motion;
  std::vector<std::int32_t> motionOrder;  // insertion order, for the first-met tie rule
};

// A slot's motion thresholds (its geometry record): speed in points per second above which
// the glass counts as moving fast, how long it keeps counting (in the frame value's units),
// and the resolution reduction while it does.
struct MotionThresholds {
  double speed = 0, hold = 0, reduction = 1;
};

struct GlassRendererPlacement {
  double x = 0, y = 0, w = 0, h = 0, m = 0;
};
struct GlassRendererPass;

class GlassRenderer {
 public:
  static constexpr double kMaxPassValues = 996;

  GlassRenderer(GlassState& state, GlassRenderServices services) : state_(state), services_(std::move(services)) {}

  // Draws the program of ctx.slot on canvas: 1 when drawn, 0 when skip is set.
  std::int32_t render(gfx::Canvas& canvas, const GlassDrawContext& ctx, std::int32_t skip);

  // The motion thresholds of a slot (its geometry record); none keeps every glass at full
  // resolution.
  std::function<MotionThresholds(std::int32_t slot)> motionThresholds;

  RefractionVariantCache& variants() { return variants_; }
  MaterialPassRecord& materialPass() { return material_; }
  GlassRenderServices& services() { return services_; }
  // Where compile failures of the variants are written (the module's standard error by default).
  std::function<void(const std::string&)> messages;

  // Shared routines (public for the tests).
  // The canvas's total matrix under the innermost capture scope, pre-translated by (dx, dy).
  std::array<double, 9> captureMatrix(const gfx::Canvas& canvas, double dx, double dy) const;
  void reportRegion(const std::array<double, 9>& matrix, double x, double y, double w, double h);
  static void plainFill(gfx::Canvas& canvas, const double colour[4], double x, double y, double w, double h,
                        double radius, double alpha);
  static void fallbackFill(gfx::Canvas& canvas, const std::vector<double>& operands, double x, double y, double w,
                           double h);

 private:
  using Placement = GlassRendererPlacement;
  using Pass = GlassRendererPass;

  void runOperation(gfx::Canvas& canvas, Pass& pass, const GlassOp& recorded);
  void shadow(gfx::Canvas& canvas, const Pass& pass, const std::vector<double>& op, const Placement& at);
  void rimShadows(gfx::Canvas& canvas, const std::vector<double>& op, const Placement& at);
  void applyUniformOverrides(const Pass& pass, GlassOp& op, std::vector<std::uint8_t>& uniforms);
  void probeLink(const Pass& pass, const std::vector<double>& op, const Placement& at);
  void refraction(gfx::Canvas& canvas, Pass& pass, GlassOp& op, std::vector<std::uint8_t>& uniforms,
                  const Placement& at);
  void material(gfx::Canvas& canvas, Pass& pass, const GlassOp& op, const Placement& at);
  gfx::Ref<gfx::RuntimeEffect> specialise(const gfx::RuntimeEffect& effect, const std::vector<std::uint8_t>& uniforms,
                                          bool ends);

  GlassState& state_;
  GlassRenderServices services_;
  RefractionVariantCache variants_;
  MaterialPassRecord material_;
  EffectRef popoverShadow_, lens_, ends_;
  std::uint8_t refractionBuilt_ = 0;
  std::uint8_t popoverShadowBuilt_ = 0;
};

// Reads the named uniform's slot of an effect; null when the effect does not declare it.
const gfx::UniformSlot* findUniform(const std::vector<gfx::UniformSlot>& layout, const std::string& name);

}  // namespace tarvo::render::glass
