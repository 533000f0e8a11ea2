// How the realm process holds its realm host: the protocol it drives, closing the host
// when the handle goes.
#include "realm/host/tarvo_realm_host.h"

#include "realm/host/canvas_layer_hooks.h"
#include "realm/host/surface_buffer_hooks.h"

#include "aot/host/module_registry.h"
#include "aot/script/install_aot.h"
#include "realm/camera/tarvo_mac_camera.h"
#include "realm/canvas/install_canvas2d.h"
#include "realm/compositor/surface_route.h"
#include "realm/host/page_messages.h"
#include "realm/surfaces/surface_tree_adapter.h"
#include "tarvo/webgpu/canvas_surfaces.h"
#include "tarvo/webgpu/web_gpu.h"

namespace tarvo::realm {
namespace {

// The owning side's handle on a realm host: each call is forwarded unchanged. Other holders may
// share the host, so the handle's end cannot count on destroying it.
class RealmHostHandle final : public RealmProcessHost {
 public:
  explicit RealmHostHandle(std::shared_ptr<TarvoRealmHost> host) : host_(std::move(host)) {}
  // Closes explicitly instead of leaving it to the last reference. After an earlier call to close
  // the host is closed a second time, so TarvoRealmHost::close has to accept being repeated.
  ~RealmHostHandle() override { host_->close(); }

  void message(const std::string& kind, double ident, const std::string& session, const std::string& json) override {
    host_->message(kind, ident, session, json);
  }
  // The body bytes and the reply callback are moved through, so a large request is not copied on
  // its way.
  void route(const std::string& route, int64_t ident, const RouteQuery& query, std::vector<uint8_t> data,
             RouteReply reply) override {
    host_->route(route, ident, query, std::move(data), std::move(reply));
  }
  void layout(const std::string& json) override { host_->layout(json); }
  void settle(double x, double y) override { host_->settle(x, y); }
  void captureSurfaces(CaptureCompletion completion) override { host_->captureSurfaces(std::move(completion)); }
  void close() override { host_->close(); }
  void relink() override { host_->relink(); }

 private:
  std::shared_ptr<TarvoRealmHost> host_;
};

}  // namespace

// Ownership of the result is what keeps the host open: letting the returned pointer go closes it.
std::unique_ptr<RealmProcessHost> makeRealmProcessHost(std::shared_ptr<TarvoRealmHost> host) {
  return std::make_unique<RealmHostHandle>(std::move(host));
}

// Fills the table of hooks through which the host reaches compiled modules, WebGPU, canvas and
// camera. Functions are assigned directly or wrapped in a small lambda that adapts the call.
RealmExtensions defaultRealmExtensions() {
  RealmExtensions extensions;
  extensions.aotModulesRegistered = [] { return tarvo_aot::aotModulesRegistered(); };
  extensions.installAotWebAssembly = [](JSGlobalContextRef context, JSObjectRef native) {
    tarvo_aot::installAotWebAssembly(context, native);
  };
  extensions.dropAotRealm = [](JSGlobalContextRef context) { tarvo_aot::dropAotRealm(context); };
  extensions.installWebGpu = webgpu::installWebGpu;
  extensions.closeWebGpu = webgpu::closeWebGpu;
  extensions.tickWebGpuDevices = webgpu::tickWebGpuDevices;
  extensions.processWebGpuEvents = webgpu::processWebGpuEvents;
  extensions.pollWebGpuAnswers = webgpu::pollWebGpuAnswers;
  addCanvasLayerHooks(extensions);
  addSurfaceBufferHooks(extensions);
  extensions.installCanvasSurfaces = webgpu::installCanvasSurfaces;
  // The hook is handed the realm, but the installer takes only the context and the native object,
  // so the first argument is dropped.
  extensions.readTexture = [](const std::shared_ptr<Realm>&, JSContextRef ctx, JSObjectRef native) {
    webgpu::installReadTexture(ctx, native);
  };
  extensions.makeCamera = camera::cameraRuntimeMaker();
  extensions.canvas2d = [](const std::shared_ptr<Realm>&, JSContextRef ctx, JSObjectRef native) {
    canvas::installCanvas2D(ctx, native);
  };
  return extensions;
}

void installRealmHostFactory(RealmExtensions extensions) {
  // The captured extensions stay constant and each host works on its own set, so what is filled in
  // for one page does not leak into the next.
  setRealmHostFactory([extensions = std::move(extensions)](std::shared_ptr<TarvoRealmPage> page,
                                                           std::shared_ptr<TarvoRealmStage> stage,
                                                           const std::string& scripts) {
    // The page's native surfaces, committed through this stage, unless the caller brought its own.
    RealmExtensions own = withRealmServices(extensions);
    // Bound to this page's stage, so it has to be made per host, and before the stage is moved
    // away below.
    if (!own.makeSurfaces) own.makeSurfaces = surfaceTreeMaker(stage);
    // The "surface" route is served from the surface layers; other routes go to the caller's.
    own.pageRoute = withSurfaceRoute(std::move(own.pageRoute));
    return makeRealmProcessHost(TarvoRealmHost::create(std::move(page), std::move(stage), scripts, std::move(own)));
  });
}

}  // namespace tarvo::realm
