// A small stand-in for a realm: one thread with its own script context, a first-in-first-out
// block queue as the completion sink, and a loop that runs queued blocks and lets Dawn report
// progress between them. Tests drive it with scripts that end by setting `globalThis.done`.
#pragma once

#include "tarvo/webgpu/completion_sink.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarvo::webgpu_test {

class TestRealm {
 public:
  TestRealm();
  ~TestRealm();
  TestRealm(const TestRealm&) = delete;
  TestRealm& operator=(const TestRealm&) = delete;

  // Runs `script` on the realm thread, then keeps the loop going until the script sets
  // `globalThis.done` or the timeout passes; returns String(globalThis.result), or a note saying
  // which of the two failed.
  std::string run(const std::string& script, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Evaluates an expression on the realm thread without running queued blocks.
  std::string evaluate(const std::string& expression);

  // Runs native code on the realm thread with the realm's context.
  void withContext(const std::function<void(void* context)>& work);

  // The realm's WebGPU stop: closeWebGpu on the realm thread; blocks queued until then stay queued.
  void closeWebGpu();
  // Runs every block queued so far and any that arrive during `settle`.
  void drain(std::chrono::milliseconds settle);
  // Runs queued blocks as the realm does between tasks (its wakes for finished GPU work among
  // them) until `done` holds or `timeout` passes; returns the last value of `done`.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  std::thread::id threadId() const { return thread_.get_id(); }
  size_t queuedBlocks();

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> blocks;
  };
  void onThread(std::function<void()> work);
  void runQueued();

  std::shared_ptr<Queue> sink_ = std::make_shared<Queue>();  // Dawn's threads post here
  std::mutex controlMutex_;
  std::condition_variable controlChanged_;
  std::deque<std::function<void()>> control_;
  bool stopping_ = false;
  std::thread thread_;
  void* context_ = nullptr;  // JSGlobalContextRef, touched on the realm thread only
};

}  // namespace tarvo::webgpu_test
