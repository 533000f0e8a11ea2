// Realms on their own threads: each has its own module-host state, and one
// realm closing leaves the others working.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "script_realm.h"

namespace tarvo_aot::testing {
namespace {

TEST(AotRealmThreads, RealmsOnTheirOwnThreadsRunModulesSideBySide) {
  constexpr int kRealms = 4;
  std::vector<std::string> results(kRealms);
  std::latch instantiated(kRealms);
  std::latch firstDropped(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRealms; ++i) {
    threads.emplace_back([&, i] {
      ScriptRealm realm;
      realm.run(
          "var plain = aot.instantiate(aot.module('aot_test_plain')); var m = aot.memoryNew(1);"
          "var sum = 0; for (var k = 0; k < 20000; ++k) sum = plain.add(sum, " +
          std::to_string(i + 1) + ");");
      instantiated.arrive_and_wait();
      if (i == 0) {
        realm.drop();
        firstDropped.count_down();
      } else {
        firstDropped.wait();
      }
      results[i] = realm.run(
          "[sum, plain.divide(sum, 2), typeof aot.memoryBuffer(m), "
          "(function () { try { return String(aot.memoryNew(1)); } catch (e) { return e.message; } })()]"
          ".join()");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(results[0], "20000,10000,object,WebAssembly realm is closed");
  for (int i = 1; i < kRealms; ++i) {
    const int sum = 20000 * (i + 1);
    EXPECT_EQ(results[i], std::to_string(sum) + "," + std::to_string(sum / 2) + ",object,[object Memory]") << i;
  }
}

// A numeric call takes the engine's lock only at its first import call; a throw out of
// that import still lets go of it, so another thread can run in the same realm. (Were the
// lock kept, that thread would wait for it for ever: the realm is then left to it.)
TEST(AotRealmThreads, ACallThatTookTheLockMidwayLetsGoOfItWhenItsImportThrows) {
  auto realm = std::make_shared<ScriptRealm>();
  EXPECT_EQ(realm->run("var linked = aot.instantiate(aot.module('aot_test_linked'), {"
                       "  env: { call: v => { throw new Error('out of ' + v); }, spare: v => v, counter: 3,"
                       "         wide: () => 0, tick: () => {} },"
                       "  host: { call: v => v + 2000 } });"
                       "try { linked.call_env(7); } catch (e) { e.message }"),
            "out of 7");
  std::promise<std::string> answer;
  std::future<std::string> answered = answer.get_future();
  std::thread([realm, answer = std::move(answer)]() mutable {
    answer.set_value(realm->run("linked.call_host(1)"));
  }).detach();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answered.get(), "2001");
}

}  // namespace
}  // namespace tarvo_aot::testing
