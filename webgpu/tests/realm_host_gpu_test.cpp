// The WebGPU script API inside real realms of the realm host: `__native.gpu`, completions through
// the realm's own queue and the realm's stop with answers still on their way.
#include "realm/host/tests/host_fixture.h"

#include "js/NativeFunction.h"
#include "tarvo/webgpu/web_gpu.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace tarvo::realm::testing {
namespace {

class WebGpuInRealmTest : public RealmHostTest {
 protected:
  RealmExtensions extensions() override {
    RealmExtensions hooks;
    hooks.installWebGpu = webgpu::installWebGpu;
    hooks.closeWebGpu = [this](JSGlobalContextRef context) {
      {
        std::lock_guard lock(mutex);
        closed = true;
      }
      webgpu::closeWebGpu(context);
    };
    hooks.tickWebGpuDevices = webgpu::tickWebGpuDevices;
    hooks.processWebGpuEvents = webgpu::processWebGpuEvents;
    // `__record(text)` notes that a promise settled after the realm closed its WebGPU state.
    hooks.canvas2d = [this](const std::shared_ptr<Realm>&, JSContextRef ctx, JSObjectRef) {
      js::setProperty(ctx, JSContextGetGlobalObject(ctx), "__record",
                      js::makeFunction(ctx, "__record", [this](const js::CallInfo& call) -> JSValueRef {
                        std::lock_guard lock(mutex);
                        if (closed) records.push_back(js::toUtf8(call.ctx, call.argument(0)));
                        return nullptr;
                      }));
    };
    return hooks;
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    return records;
  }
  std::mutex mutex;
  bool closed = false;
  std::vector<std::string> records;
};

TEST_F(WebGpuInRealmTest, RealmScriptsReachADevice) {
  auto realm = start("worker", 1);
  evaluate(realm, R"(globalThis.outcome = 'pending';
    (async () => {
      const adapter = await __native.gpu.requestAdapter();
      const device = await adapter.requestDevice({requiredFeatures: ['depth-clip-control']});
      device.pushErrorScope();
      device.createBuffer({size: 4, usage: 3});
      const error = await device.popErrorScope();
      outcome = [typeof device.queue, device.features instanceof Set, typeof error.message].join(' ');
    })().catch(e => outcome = 'rejected: ' + e.message);)");
  EXPECT_TRUE(eventually(realm, "outcome !== 'pending'", 30s));
  EXPECT_EQ(evaluate(realm, "outcome"), "object true string");
}

TEST_F(WebGpuInRealmTest, NothingSettlesAfterTheRealmStops) {
  struct Case {
    const char* name;
    const char* start;
  };
  const Case cases[] = {
      {"requestDevice", "adapter.requestDevice()"},
      {"popErrorScope", "device.popErrorScope()"},
  };
  int ident = 1;
  for (const Case& c : cases) {
    auto realm = start(std::string("worker-") + c.name, ident++);
    evaluate(realm, R"(globalThis.ready = false;
      (async () => {
        globalThis.adapter = await __native.gpu.requestAdapter();
        globalThis.device = await adapter.requestDevice();
        ready = true;
      })();)");
    ASSERT_TRUE(eventually(realm, "ready", 30s)) << c.name;
    {
      std::lock_guard lock(mutex);
      closed = false;
    }
    // The answer may still arrive before the stop; it must never settle the promise after it.
    evaluate(realm, std::string(c.start) + ".then(() => __record('" + c.name + "'), () => __record('" + c.name + "'));");
    host->stopRealm(realm);
    EXPECT_TRUE(waitEnded(realm)) << c.name;
  }
  // Late answers had time to arrive; none may have run script.
  dispatch::runMainUntil([] { return false; }, 300ms);
  EXPECT_EQ(recorded(), std::vector<std::string>());
}

}  // namespace
}  // namespace tarvo::realm::testing
