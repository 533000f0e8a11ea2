// What other subsystems add to realms: the messaging, page-proxied, canvas, WebGPU,
// ahead-of-time WebAssembly and camera members of `__native`, the native surface tree,
// and their per-task and teardown steps. Each hook is optional; the host builds every
// member of `__native` in its fixed order either way.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "realm/layers/layer.h"
#include "realm/protocols/captured_surface.h"
#include "realm/protocols/tarvo_realms.h"

namespace tarvo::realm {

struct Realm;
class TarvoRealmHost;

// The camera runtime of a page realm and its children.
class CameraRuntime {
 public:
  virtual ~CameraRuntime() = default;
  virtual void install(JSGlobalContextRef context) = 0;  // defines __tarvoNativeMacCamera
  virtual void close() = 0;                              // the owning realm stops
  virtual void stopContext(JSGlobalContextRef context) = 0;
};

// An armed synchronous port: a reader blocks on it until a message comes or it closes.
struct SyncPort {
  std::mutex mutex;
  std::condition_variable condition;
  bool closed = false;
  std::optional<std::string> message;
};

// One native surface of the compositor realm.
class SurfaceLayerHandle {
 public:
  virtual ~SurfaceLayerHandle() = default;
  virtual double version() const = 0;
  virtual double settledVersion() const = 0;
  virtual void setSettledVersion(double version) = 0;
  // Called with (surface id, width, height, version) when the surface changes size.
  virtual void setResized(std::function<void(double, uint32_t, uint32_t, double)> handler) = 0;
};

// The native surface layer tree of a page.
class SurfaceTree {
 public:
  virtual ~SurfaceTree() = default;
  virtual void layout(const std::string& json) = 0;
  // Captures every surface; each block given to `perform` must run on the compositor realm.
  virtual void capture(std::function<void(std::function<void()>)> perform, CaptureCompletion done) = 0;
  virtual std::shared_ptr<SurfaceLayerHandle> add(int32_t surfaceId) = 0;
  // A still picture from the page ({"width", "height", "rgba"}) shown as the surface.
  virtual void picture(int32_t surfaceId, const std::string& json) = 0;
  // Takes the surface out of the tree and forgets its layout.
  virtual void drop(int32_t surfaceId) = 0;
  virtual void remove(const std::shared_ptr<SurfaceLayerHandle>& layer) = 0;
  virtual void forget() = 0;
  // Every surface layer by its key.
  virtual std::vector<std::pair<double, std::shared_ptr<SurfaceLayerHandle>>> layers() const = 0;
};

// Installs members on `__native` (the object) for the realm; runs on the realm thread.
using NativeInstaller = std::function<void(const std::shared_ptr<Realm>& realm, JSContextRef ctx, JSObjectRef native)>;
using RealmStep = std::function<void(const std::shared_ptr<Realm>& realm)>;

struct RealmExtensions {
  // Members 3, 19-22 and 25-31: posting, shared memory, ports and workers.
  NativeInstaller messaging;
  // Members 14-18: page-proxied fetch, bitmaps, frames and sockets.
  NativeInstaller pageServices;
  // Members 23: the 2D canvas.
  NativeInstaller canvas2d;
  // Member 24 (only when modules are linked in) and its teardown.
  std::function<bool()> aotModulesRegistered;
  std::function<void(JSGlobalContextRef, JSObjectRef native)> installAotWebAssembly;
  std::function<void(JSGlobalContextRef)> dropAotRealm;
  // Members 32, 33 and 36 and the WebGPU steps of tasks, idle checks and teardown.
  NativeInstaller readTexture;
  std::function<void(JSGlobalContextRef, JSObjectRef native)> installCanvasSurfaces;
  // Compositor realms only: surface buffers for the rendering module's frame surfaces.
  NativeInstaller surfaceBuffers;
  std::function<JSValueRef(JSGlobalContextRef, std::function<void(std::function<void()>)> scheduler)> installWebGpu;
  std::function<JSValueRef(JSGlobalContextRef, const std::shared_ptr<SurfaceLayerHandle>&, uint32_t, uint32_t)>
      canvasContextForLayer;
  std::function<bool(JSGlobalContextRef, JSValueRef context, uint32_t, uint32_t)> resizeCanvasContext;
  std::function<void(JSGlobalContextRef)> presentCanvasContexts;
  std::function<void()> processWebGpuEvents;
  std::function<void(JSGlobalContextRef)> closeWebGpu;
  std::function<void()> tickWebGpuDevices;
  // Realm thread, before its run loop waits: lets the GPU answers that came in queue their
  // tasks, and says whether another is due in a moment, so the loop looks again without
  // sleeping.
  std::function<bool()> pollWebGpuAnswers;
  // The camera runtime of realms without a parent.
  std::function<std::shared_ptr<CameraRuntime>()> makeCamera;
  // Shared-memory push to the page after each task of a realm that maps blocks.
  RealmStep syncSharedBlocks;
  // A full garbage collection of a realm's context (the engine's own when not given).
  std::function<void(JSGlobalContextRef)> collectGarbage;
  // Page messages and compositor-scheme routes; without them messages are dropped and
  // routes answered 404.
  std::function<void(TarvoRealmHost&, const std::string& kind, double ident, const std::string& session,
                     const std::string& json)>
      pageMessage;
  std::function<void(TarvoRealmHost&, const std::string& route, int64_t ident, const RouteQuery& query,
                     std::vector<uint8_t> data, RouteReply reply)>
      pageRoute;
  // The page's native surface tree, made with the host: the stage's surface root, the
  // current backing scale, and a way to run a block after the page's next update.
  std::function<std::shared_ptr<SurfaceTree>(std::shared_ptr<Layer> root, std::function<double()> scale,
                                             std::function<void(std::function<void()>)> afterPageUpdates)>
      makeSurfaces;
};

}  // namespace tarvo::realm
