// Threads the engine makes while realms run, which must not pass for a realm's own.
#include <gtest/gtest.h>

#include <future>

#include "js/EngineStart.h"
#include "realm/host/tests/host_fixture.h"

// The engine's allocator's scavenger: ending it and letting the calling thread make it again,
// as it does by itself after a rest with nothing to do. Looked up weakly, as the engine may be
// built without that allocator.
extern "C" {
extern __attribute__((weak)) double pas_scavenger_deep_sleep_timeout_in_milliseconds;
__attribute__((weak)) bool pas_scavenger_did_create_eligible();
__attribute__((weak)) void pas_scavenger_notify_eligibility_if_needed();
__attribute__((weak)) void pas_scavenger_suspend();
__attribute__((weak)) void pas_scavenger_resume();
}

namespace tarvo::realm::testing {
namespace {

bool engineHasScavenger() {
  return &pas_scavenger_deep_sleep_timeout_in_milliseconds && pas_scavenger_did_create_eligible &&
         pas_scavenger_notify_eligibility_if_needed && pas_scavenger_suspend && pas_scavenger_resume;
}

// Ends the scavenger and makes it again from the calling thread.
void remakeScavengerOnThisThread() {
  // A resting scavenger looks at a suspension only once its rest is over: wake it first, and
  // keep the next rest short.
  const double rest = pas_scavenger_deep_sleep_timeout_in_milliseconds;
  pas_scavenger_deep_sleep_timeout_in_milliseconds = 20;
  pas_scavenger_did_create_eligible();
  pas_scavenger_notify_eligibility_if_needed();
  pas_scavenger_suspend();  // returns once its thread has ended
  pas_scavenger_deep_sleep_timeout_in_milliseconds = rest;
  pas_scavenger_resume();  // makes the thread again, from here
}

// The scavenger ends after ten seconds with nothing to do and is made again by the next thread
// that frees memory, a realm's among them: it took that realm's name and, outliving the realm's
// stop by those seconds, passed for one of the realm's threads that had not ended.
TEST_F(RealmHostTest, TheAllocatorsScavengerNeverTakesARealmsName) {
  if (!engineHasScavenger()) GTEST_SKIP() << "the engine has no scavenger";
  auto realm = start("scav-maker", 1);
  auto remade = std::make_shared<std::promise<void>>();
  auto done = remade->get_future();
  performOnRealm(realm, [remade] {
    remakeScavengerOnThisThread();
    remade->set_value();
  });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return done.wait_for(0s) == std::future_status::ready; }, 30s));
  EXPECT_TRUE(polledUntil([] { return threadsNamed(js::kScavengerThreadName) == 1; }, 5s));
  host->stopRealm(realm);
  ASSERT_TRUE(waitEnded(realm));
  EXPECT_TRUE(threadGone("scav-maker"));
}

}  // namespace
}  // namespace tarvo::realm::testing
