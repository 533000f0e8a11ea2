// Threads the engine makes while realms run, which must not pass for a realm's own.
#include <gtest/gtest.h>

#include <chrono>

#include "js/EngineStart.h"
#include "realm/host/tests/host_fixture.h"

// The engine's allocator: how long its scavenger thread rests with nothing to do before it ends.
extern "C" {
extern __attribute__((weak)) double pas_scavenger_deep_sleep_timeout_in_milliseconds;
}

namespace tarvo::realm::testing {
namespace {

// Makes and drops tens of megabytes, so the allocator has memory to give back.
constexpr const char* kChurn = R"(
  (() => {
    let garbage = [];
    for (let r = 0; r < 16; ++r) garbage.push(new ArrayBuffer(1 << 20), new Array(20000).fill({r}));
    garbage = null;
    return 'churned';
  })())";

// Shortens the scavenger's rest for one test, so it ends and is made again within it.
class ShortScavengerRest {
 public:
  explicit ShortScavengerRest(double milliseconds) : kept_(pas_scavenger_deep_sleep_timeout_in_milliseconds) {
    pas_scavenger_deep_sleep_timeout_in_milliseconds = milliseconds;
  }
  ~ShortScavengerRest() { pas_scavenger_deep_sleep_timeout_in_milliseconds = kept_; }
  ShortScavengerRest(const ShortScavengerRest&) = delete;
  ShortScavengerRest& operator=(const ShortScavengerRest&) = delete;

 private:
  double kept_;
};

// The scavenger ends after a rest with nothing to do and is made again by the next thread that
// frees memory, here a realm's: it took the realm's name and, outliving the realm's stop by its
// rest of ten seconds, passed for one of the realm's threads that had not ended.
TEST_F(RealmHostTest, TheAllocatorsScavengerNeverTakesARealmsName) {
  if (!&pas_scavenger_deep_sleep_timeout_in_milliseconds) GTEST_SKIP() << "the engine has no scavenger";
  ShortScavengerRest rest(20);
  auto realm = start("churner", 1);
  // Bursts with rests between them: the scavenger ends in a rest and the next burst makes it
  // again. Whichever thread makes it, it carries its own name from then on.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool named = false;
  while (!named && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(evaluate(realm, kChurn), "churned");
    named = polledUntil([] { return threadsNamed(js::kScavengerThreadName) > 0; }, 500ms);
  }
  EXPECT_TRUE(named) << "no scavenger thread carried its own name";
  host->stopRealm(realm);
  ASSERT_TRUE(waitEnded(realm));
  EXPECT_TRUE(threadGone("churner"));
}

}  // namespace
}  // namespace tarvo::realm::testing
