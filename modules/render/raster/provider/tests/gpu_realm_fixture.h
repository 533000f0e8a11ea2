// A WebGPU realm whose module instances reach the drawing provider's GPU entries: the provider
// registered, module WebGPU handles resolved through the bridge, the bridge's imports forwarded,
// the module host installed; and the script's device requested (globalThis.device).
#pragma once

#include <gtest/gtest.h>

#include "gfx_provider.h"
#include "tarvo/webgpu/module_objects.h"
#include "test_realm.h"

#include "aot/script/install_aot.h"

namespace tarvo::render::raster {

class GpuRealmFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    registerGfxProvider();
    setGpuObjectResolver([](JSGlobalContextRef realm, const void* base, uint32_t handle, GpuObjectKind kind) {
      return webgpu::moduleGpuObject(realm, base, handle, static_cast<webgpu::ModuleObjectKind>(kind));
    });
    setWebGpuForwarding({webgpu::bindWebGpuForModule, webgpu::releaseWebGpuForModule, webgpu::webGpuImportEntry});
    realm_.withContext([](void* context) {
      auto ctx = static_cast<JSGlobalContextRef>(context);
      tarvo_aot::installAotWebAssembly(ctx, JSContextGetGlobalObject(ctx));
    });
  }
  void TearDown() override {
    setGpuObjectResolver(nullptr);
    setWebGpuForwarding({});
  }
  // The realm's adapter and device, kept as globalThis.device; "device" when there is one.
  std::string requestDevice() {
    return realm_.run(
        "navigator.gpu.requestAdapter().then(a => a.requestDevice()).then(d => {"
        "  globalThis.device = d; result = 'device'; done = true;"
        "}, e => { result = 'failed ' + e; done = true; });");
  }

  webgpu_test::TestRealm realm_;
};

}  // namespace tarvo::render::raster
