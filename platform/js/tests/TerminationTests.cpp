// Ending running script from another thread through the engine's watchdog.
#include "js/GlobalContext.h"
#include "js/NativeFunction.h"
#include "js/ScriptTurns.h"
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

bool becomesTrue(const std::atomic<bool>& flag, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!flag.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return flag.load();
}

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
      // The native's error is made while the script is being ended, when the engine refuses
      // to construct it: the native still returns, with no error to throw.
      {"loop of native errors", "for (;;) { try { refuse(); } catch (e) {} }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{false};
    std::atomic<bool> endlessNext{false};
    auto outcome = std::async(std::launch::async, [&] {
      GlobalContext context("spinning");
      endScriptsWhen(context.get(), stop);
      defineFunction(context.get(), context.globalObject(), "call",
                     [](const CallInfo& call) { return makeNumber(call.ctx, 1); });
      defineFunction(context.get(), context.globalObject(), "refuse",
                     [](const CallInfo&) -> JSValueRef { throw Error("RangeError", "refused"); });
      // Longer than many check intervals: the checks alone end nothing.
      auto longRun =
          context.evaluate("let n = 0; const end = Date.now() + 200; while (Date.now() < end) { call(); ++n; } n > 0");
      const bool finished = longRun.ok() && toUtf8(context.get(), longRun.value) == "true";
      endlessNext = true;
      auto endless = context.evaluate(c.endless);
      return std::make_pair(finished, endless.ok());
    });
    // The flag is set only once the long run is over (however long a loaded machine takes):
    // the endless script then has to be ended by it.
    ASSERT_TRUE(becomesTrue(endlessNext, 10s));
    stop = true;
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready) << "the endless loop kept running";
    auto [finished, endlessCompleted] = outcome.get();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(endlessCompleted);
  }
}

// The engine runs each microtask as an entry of its own once the outer call has returned, and
// the time limit counts per entry: chains of microtasks that each return at once are only seen
// by the watchdog when the turn runs them inside its own entry.
TEST(JsTermination, MicrotaskChainsRunInTheirTurnAndEndOnceTheFlagIsSet) {
  struct Case {
    const char* name;
    const char* endless;
  };
  const Case cases[] = {
      {"promise chain", "const f = () => Promise.resolve().then(f); f();"},
      {"await loop", "(async () => { for (;;) await null; })()"},
      {"queueMicrotask chain", "const g = () => queueMicrotask(g); g();"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{false};
    std::atomic<bool> chaining{false};
    auto outcome = std::async(std::launch::async, [&] {
      GlobalContext context("chaining");
      endScriptsWhen(context.get(), stop);
      defineFunction(context.get(), context.globalObject(), "chainRuns", [&chaining](const CallInfo& call) {
        chaining = true;
        return JSValueMakeUndefined(call.ctx);
      });
      ScriptTurns turns(context.get());
      // A bounded chain longer than many check intervals finishes within its own turn.
      turns.run([&] {
        context.evaluate(
            "globalThis.n = 0; const end = Date.now() + 200;"
            "const h = () => { ++n; if (Date.now() < end) Promise.resolve().then(h); }; h();");
      });
      auto counted = context.evaluate("n > 1 && Date.now() >= end");
      const bool finished = counted.ok() && toUtf8(context.get(), counted.value) == "true";
      // The chain starts from a microtask of the turn, which first says so.
      turns.run(
          [&] { context.evaluate(std::string("Promise.resolve().then(() => { chainRuns(); ") + c.endless + " });"); });
      return finished;
    });
    ASSERT_TRUE(becomesTrue(chaining, 10s));
    const auto stopped = std::chrono::steady_clock::now();
    stop = true;
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready) << "the microtask chain kept running";
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_TRUE(outcome.get());
  }
}

// A turn's microtasks run before the turn returns, also when its work throws; the C++ error
// comes out of the turn afterwards, and a turn inside a turn is part of it.
TEST(JsScriptTurns, MicrotasksRunBeforeTheTurnEndsAndErrorsComeOutAfterThem) {
  GlobalContext context("turns");
  ScriptTurns turns(context.get());
  EXPECT_THROW(turns.run([&] {
    context.evaluate("globalThis.steps = []; Promise.resolve().then(() => steps.push('microtask'));");
    turns.run([&] { context.evaluate("steps.push('nested work')"); });
    throw std::runtime_error("work failed");
  }),
               std::runtime_error);
  auto steps = context.evaluate("steps.join()");
  ASSERT_TRUE(steps.ok());
  EXPECT_EQ(toUtf8(context.get(), steps.value), "nested work,microtask");
}

}  // namespace
}  // namespace tarvo::js
