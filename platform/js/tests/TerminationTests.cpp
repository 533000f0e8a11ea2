// Ending running script from another thread through the engine's watchdog.
#include "js/GlobalContext.h"
#include "js/NativeFunction.h"
#include "js/Termination.h"
#include "js/Value.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tarvo::js {
namespace {

using namespace std::chrono_literals;

TEST(JsTermination, TheEnginePollsForTrapsOnceAContextIsMade) {
  GlobalContext context("polling");
  gboolean polled = FALSE;
  ASSERT_TRUE(jsc_options_get_boolean("usePollingTraps", &polled));
  EXPECT_TRUE(polled) << "signalled traps race with the watchdog and abort the process";
}

TEST(JsTermination, ScriptsRunPastManyChecksUntilTheFlagIsSetThenEndUncaught) {
  struct Case {
    const char* name;
    const char* endless;
  };
  const Case cases[] = {
      {"busy loop in a try", "try { for (;;) {} } catch (e) { 'caught' }"},
      // Each native call enters the engine again; the checks still come.
      {"loop of native calls", "for (;;) { try { call(); } catch (e) {} }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{false};
    auto outcome = std::async(std::launch::async, [&] {
      GlobalContext context("spinning");
      endScriptsWhen(context.get(), stop);
      defineFunction(context.get(), context.globalObject(), "call",
                     [](const CallInfo& call) { return makeNumber(call.ctx, 1); });
      // Longer than many check intervals: the checks alone end nothing.
      auto longRun = context.evaluate(
          "let n = 0; const end = Date.now() + 200; while (Date.now() < end) { call(); ++n; } n > 0");
      const bool finished = longRun.ok() && toUtf8(context.get(), longRun.value) == "true";
      auto endless = context.evaluate(c.endless);
      return std::make_pair(finished, endless.ok());
    });
    std::this_thread::sleep_for(400ms);
    stop = true;
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready) << "the endless loop kept running";
    auto [finished, endlessCompleted] = outcome.get();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(endlessCompleted);
  }
}

}  // namespace
}  // namespace tarvo::js
