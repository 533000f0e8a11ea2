// Compositor hosts: native objects standing for one hosted subtree whose content scripts record
// as entries (pictures, script-drawn pieces, child nodes). The module composites a host onto a
// target canvas, reusing an image of the whole host or of single entries while the content and
// its placement do not change, and hands what it drew to the node's binding for the walk.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "gfx/canvas.h"
#include "scene/change_stamps.h"
#include "scene/damage/damage_trace.h"
#include "scene/inspection/draw_inspection.h"
#include "scene/hosts/flatten_stage.h"
#include "scene/hosts/host_records.h"
#include "scene/pictures/retained_drawables.h"
#include "scene/scene_arrays.h"
#include "scene/script_imports.h"

namespace tarvo::render::scene {

// The four statistics of the text leaf raster cache, in ledger order.
struct TextRasterStats {
  double live = 0, bytes = 0, made = 0, released = 0;
};

// The walk's current-host globals are draw inspection's context: a composite names its host there.
using CurrentHost = InspectionContext;

// What hosts ask of the rest of the module.
class HostServices {
 public:
  virtual ~HostServices() = default;
  // The canvas scripts name by handle, or none.
  virtual gfx::Canvas* canvas(std::int32_t handle) = 0;
  // The handle of a canvas (the inverse of canvas()).
  virtual std::int32_t handleOf(const gfx::Canvas* canvas) = 0;
  // The picture a script names by handle (its module address).
  virtual gfx::Picture* picture(std::uint32_t handle);
  // The node's children in paint order.
  virtual void paintOrder(std::int32_t parent, std::vector<std::int32_t>& out);
  // The glass record stamp of a node (0 without glass).
  virtual double glassStamp(std::int32_t) { return 0; }
  // Reports one draw (slot, or -1 for the current host) on canvas to draw inspection.
  virtual void inspect(const gfx::Canvas*, std::int32_t /*slot*/, const char* /*label*/, std::uint32_t /*identity*/,
                       const gfx::Rect&) {}
  // The walk's stack of forwarding canvases (the innermost active one), shared with every
  // other draw site so inspection can follow a forwarded draw to the canvas it lands on.
  virtual ForwardingCanvas*& activeForwarding() = 0;
  // Plays a forwarded picture onto the canvas through a forwarding canvas.
  void forwardedPlay(gfx::Canvas* canvas, const gfx::Picture* picture);
  // The glyph cache's byte limit (purging down to it at once).
  virtual void setGlyphCacheLimit(std::uint32_t) {}
  virtual TextRasterStats textRasterStats() { return {}; }
  // The node's other retained state, forgotten by a drop: draw inspection entries, classic
  // layout record, retained mark, glass leaf, child order, raster candidate (in this order).
  virtual void forgetNode(std::int32_t) {}
  // The walk's current-host globals while a paint walk is active, else none.
  virtual CurrentHost* walkCurrentHost() { return nullptr; }
  // The motion-cache byte total that binding motion entries are part of, or none.
  virtual MotionCache* motionCache() { return nullptr; }
  // The subtree raster test of the damage pass.
  virtual bool subtreeRaster(std::int32_t) { return false; }
  // Traces a settled host's damage (the record is mapped in place).
  virtual void damageTrace(const TraceContext&, std::int32_t, TraceRecord&, std::int32_t) {}
  // Sets the accumulator's force-full flag; false when no accumulator has the id.
  virtual bool forceFull(std::int32_t) { return false; }
};

class CompositorHosts {
 public:
  CompositorHosts(SceneArrays& scene, ChangeStamps& stamps, ScriptImports*& imports, FlattenStageBuffer& stage,
                  HostServices& services)
      : scene_(scene), stamps_(stamps), imports_(imports), stage_(stage), services_(&services) {}
  void setServices(HostServices& services) { services_ = &services; }
  // The two callback slots node paint fills before a composite.
  void setCallbackSlots(WalkCallbacks* slots) { callbacks_ = slots ? slots : &ownCallbacks_; }
  WalkCallbacks& callbackSlots() { return *callbacks_; }

  // Exports.
  std::int32_t create();
  void dispose(std::int32_t id);
  void configure(std::int32_t warmUp, double area, double bytes, double size, double quiet, double glyphBytes);
  void frame() { config_.frameBakedArea = 0; }
  double* counters() { return countersBlock_.data(); }
  double* ledger();
  double* state() { return stateBlock_.data(); }
  double* input() { return inputBlock_.data(); }
  std::int32_t cached(std::int32_t id);
  // The width, height and scale recorded with a host's cached image; zeros when the host does
  // not exist or holds none.
  std::array<double, 3> cachedTexture(std::int32_t id);
  // The node's binding names a live host holding a host image or an entry image.
  bool holdsImage(std::int32_t node);
  std::int32_t release(std::int32_t id);
  std::int32_t releaseCaches(std::int32_t id);
  void stamp(std::int32_t id, double a, double b, double c, double d, double e);
  void drop(std::int32_t node, std::int32_t forget);
  double* recordInput(std::int32_t rows);
  void record(std::int32_t id, std::int32_t rows, std::int32_t flag);
  std::int32_t composite(std::int32_t id, std::int32_t canvas, std::int32_t bakeObject);
  // The settle export: a non-zero id must name a host.
  std::int32_t settle(std::int32_t id, std::int32_t node, std::int32_t flags, double x, double y, double width,
                      double height, const HostRect* clip, const HostRect& outsets, double scale,
                      std::int32_t surfaceWidth, std::int32_t surfaceHeight, std::int32_t accumulator);
  std::int32_t settlePass(Host* host, std::int32_t node, const HostRect* clip, const HostRect& outsets,
                          const TraceContext& trace, std::int32_t flags, double x, double y, double width,
                          double height, double scale);
  std::int32_t prewarm(std::int32_t id, std::int32_t canvas);

  // Internal operations shared with node paint, settle and prewarm.
  Host* find(std::int32_t id);
  HostBinding& binding(std::int32_t node);
  HostBinding* findBinding(std::int32_t node);
  void bindingReset(HostBinding& binding);
  std::int32_t cacheRelease(Host& host);
  void entryCacheRelease(HostEntry& entry);
  void entriesClear(Host& host);
  std::int32_t compositePass(Host& host, std::int32_t canvas, std::int32_t bakeObject);
  void scopeBegin(CompositeScope& scope, Host& host);
  void scopeEnd(CompositeScope& scope);
  void captureKey(CanvasKey& key, gfx::Canvas* canvas, std::int32_t node, double x, double y);
  static bool keysEqual(const CanvasKey& a, const CanvasKey& b);
  static gfx::IRect keyDeviceRect(const CanvasKey& key, const HostRect& rect);
  bool entrySnapshot(HostEntry& entry, gfx::Canvas* canvas, const CanvasKey& key, double scale);
  void cacheBlit(gfx::Canvas* canvas, const gfx::Image* image, const gfx::IRect& deviceRect);
  void entryDraw(gfx::Canvas* canvas, const HostEntry& entry, double x, double y);
  static bool quickReject(const HostRect& clip, const HostRect& rect, const gfx::Matrix& matrix, double scale, double x,
                          double y);
  bool bindingCommit(HostBinding& binding, std::vector<HostDrawRecord>& list, gfx::Canvas* canvas, std::int32_t mode,
                     std::uint8_t sameTransform, double expiry, std::int32_t node);

  // The handle scripts name the canvas by.
  std::int32_t canvasHandle(const gfx::Canvas* canvas) { return services_->handleOf(canvas); }
  void forwardedPlay(gfx::Canvas* canvas, const gfx::Picture* picture) { services_->forwardedPlay(canvas, picture); }
  void inspect(const gfx::Canvas* canvas, std::int32_t slot, const char* label, std::uint32_t identity,
               const gfx::Rect& ink) {
    services_->inspect(canvas, slot, label, identity, ink);
  }
  const HostConfig& config() const { return config_; }
  MotionCache* motionCache() { return services_->motionCache(); }
  // The bake object while a bake runs (0 otherwise).
  std::int32_t bakeObject() const { return bakeObject_; }
  // The flatten out block of the flatten call under way, or none.
  double* flattenOut() const { return flattenOut_; }
  std::size_t hostCount() const { return hosts_.size(); }
  CompositeScope* scope() const { return config_.scope; }

 private:
  void event(std::int32_t scope, std::int32_t event, std::int32_t reason, double d1 = kNaN, double d2 = kNaN,
             double d3 = kNaN, double d4 = kNaN, double d5 = kNaN, double d6 = kNaN, double d7 = kNaN);
  void count(int slot, double amount = 1);
  void flatten(FlattenStage& stage, std::int32_t operation, double* out);
  void stampChild(std::int32_t node);
  void releaseAll(Host& host);
  struct Pass;
  void decideWholeHost(Pass& pass);
  void drawEntries(Pass& pass);
  bool bake(Pass& pass, const HostRect& bakeRect, double hostWidth, double hostHeight, const gfx::IRect& size);
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  SceneArrays& scene_;
  ChangeStamps& stamps_;
  ScriptImports*& imports_;
  FlattenStageBuffer& stage_;
  HostServices* services_;
  WalkCallbacks ownCallbacks_;
  WalkCallbacks* callbacks_ = &ownCallbacks_;

  std::unordered_map<std::int32_t, std::unique_ptr<Host>> hosts_;
  std::uint32_t nextId_ = 0;
  std::unordered_map<std::int32_t, HostBinding> bindings_;
  HostConfig config_;
  std::array<double, host_input::kDoubles> inputBlock_{};
  std::array<double, 25> stateBlock_{};
  std::array<double, kHostCounters> countersBlock_{};
  std::array<double, 7> ledgerBlock_{};
  std::vector<double> recordBuffer_ = std::vector<double>(7, 0.0);
  std::int32_t bakeObject_ = 0;
  double* flattenOut_ = nullptr;
};

}  // namespace tarvo::render::scene
