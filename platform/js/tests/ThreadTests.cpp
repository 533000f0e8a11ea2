// Script on threads other than the main one: native calls, shared memory, parallel contexts.
#include "WorkerThread.h"

#include "js/GlobalContext.h"
#include "js/NativeFunction.h"
#include "js/TypedArray.h"
#include "js/Value.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::js {
namespace {

using testing::runOnWorkerThread;

TEST(JsThreads, WorkerContextCallsNativeAndSharesTypedArrayMemory) {
  std::array<float, 8> memory{};
  bool released = false;
  bool ranElsewhere = runOnWorkerThread([&] {
    GlobalContext context("worker");
    JSGlobalContextRef ctx = context.get();
    std::vector<double> seenByNative;
    defineFunction(ctx, context.globalObject(), "report", [&](const CallInfo& call) {
      seenByNative.push_back(toNumber(call.ctx, call.argument(0)));
      return makeNumber(call.ctx, seenByNative.size());
    });
    JSObjectRef samples = makeTypedArrayNoCopy(ctx, kJSTypedArrayTypeFloat32Array,
                                               std::as_writable_bytes(std::span(memory)), [&] { released = true; });
    setProperty(ctx, context.globalObject(), "samples", samples);

    // Native writes after the array exists must be visible to script...
    memory[2] = 1.5f;
    memory[7] = -4.0f;
    Completion read = context.evaluate(
        "report(samples[2]); report(samples[7]); report(samples.length);"
        "samples[0] = 42.25; samples[5] = samples[2] * 2; 'done'",
        "test://worker.js");
    ASSERT_TRUE(read.ok()) << read.exception->text();
    EXPECT_EQ(toUtf8(ctx, read.value), "done");
    EXPECT_EQ(seenByNative, (std::vector<double>{1.5, -4.0, 8}));

    // ...and script writes land in native memory, which the view still points at.
    EXPECT_EQ(memory[0], 42.25f);
    EXPECT_EQ(memory[5], 3.0f);
    std::span<std::byte> bytes = bytesOf(ctx, samples);
    EXPECT_EQ(bytes.data(), reinterpret_cast<std::byte*>(memory.data()));
    EXPECT_EQ(bytes.size(), sizeof memory);
    EXPECT_FALSE(released) << "buffer released while the context still holds it";
  });
  EXPECT_TRUE(ranElsewhere);
  EXPECT_TRUE(released) << "context release did not hand the memory back";
}

// Both threads must be inside script at once: each script calls `meet()`, which waits until the
// other thread's script has called it too. Contexts that could not run in parallel would never
// meet, and the wait gives up instead of hanging.
class Rendezvous {
 public:
  bool meet() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return arrived_ >= 2; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
};

TEST(JsThreads, TwoContextsRunScriptOnTwoThreadsAtOnce) {
  Rendezvous rendezvous;
  std::array<std::string, 2> results;
  auto runRealm = [&](int index) {
    GlobalContext context("realm " + std::to_string(index));
    JSGlobalContextRef ctx = context.get();
    defineFunction(ctx, context.globalObject(), "meet",
                   [&](const CallInfo& call) { return JSValueMakeBoolean(call.ctx, rendezvous.meet()); });
    setProperty(ctx, context.globalObject(), "index", makeNumber(ctx, index));
    Completion done = context.evaluate(
        "let sum = 0; for (let i = 0; i < 1000; ++i) sum += i;"
        "(meet() ? 'met' : 'alone') + ' ' + index + ' ' + sum");
    results[index] = done.ok() ? toUtf8(ctx, done.value) : done.exception->text();
  };
  std::thread first(runRealm, 0);
  std::thread second(runRealm, 1);
  first.join();
  second.join();
  EXPECT_EQ(results[0], "met 0 499500");
  EXPECT_EQ(results[1], "met 1 499500");
}

}  // namespace
}  // namespace tarvo::js
