/*
 * Runs a script context on a thread of its own and lets a test thread hand it work and wait for
 * the outcome. Two queues feed that thread: `control_` carries work from the test, and the sink's
 * `blocks` carries completions posted by WebGPU. Work that touches the context goes through
 * `onThread`, which blocks the caller until it has run; completions run only while such work calls
 * `runQueued`. WebGPU is installed before the constructor returns, and is closed before the
 * context is released.
 */
#include "test_realm.h"

#include "tarvo/webgpu/web_gpu.h"

#include <JavaScriptCore/JavaScript.h>

#include <future>
#include <vector>

namespace tarvo::webgpu_test {
namespace {

// Conversion can throw, for instance on a symbol, and then gives null. The maximum size already
// includes the terminating zero, so the buffer can be returned as a C string; text after an
// embedded zero is cut off.
std::string toString(JSContextRef ctx, JSValueRef value) {
  JSStringRef string = JSValueToStringCopy(ctx, value, nullptr);
  if (!string) return "<unconvertible>";
  std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(string));
  JSStringGetUTF8CString(string, buffer.data(), buffer.size());
  JSStringRelease(string);
  return buffer.data();
}

// `error` is written only when the script throws, so callers pass an empty string and test it
// afterwards. The returned value is null in that case.
JSValueRef evaluateScript(JSGlobalContextRef ctx, const std::string& text, std::string* error) {
  JSStringRef script = JSStringCreateWithUTF8CString(text.c_str());
  JSValueRef exception = nullptr;
  JSValueRef value = JSEvaluateScript(ctx, script, nullptr, nullptr, 1, &exception);
  JSStringRelease(script);
  if (exception && error) *error = "exception: " + toString(ctx, exception);
  return value;
}

}  // namespace

TestRealm::TestRealm() {
  std::promise<void> ready;
  thread_ = std::thread([this, &ready] {
    JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
    context_ = ctx;
    // The sink holds the queue weakly, so a completion posted after the realm is gone is dropped
    // instead of touching a dead queue.
    std::weak_ptr<Queue> queue = sink_;
    JSValueRef gpu = webgpu::installWebGpu(ctx, [queue](webgpu::CompletionBlock block) {
      if (auto q = queue.lock()) {
        std::lock_guard lock(q->mutex);
        q->blocks.push_back(std::move(block));
        q->changed.notify_all();
      }
    });
    JSStringRef name = JSStringCreateWithUTF8CString("gpu");
    JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name, gpu, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
    // The shorthand `{ gpu }` reads the global set just above, so this must come after it.
    evaluateScript(ctx, "globalThis.navigator = { gpu };", nullptr);
    ready.set_value();
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(controlMutex_);
        controlChanged_.wait(lock, [this] { return stopping_ || !control_.empty(); });
        // Stopping takes effect only once the control queue is empty, so work handed over earlier
        // still runs and its caller is released.
        if (control_.empty()) break;
        work = std::move(control_.front());
        control_.pop_front();
      }
      work();
    }
    // A test may already have closed WebGPU through `closeWebGpu`, so the instance is checked
    // first.
    if (webgpu::webGpuInstance()) webgpu::closeWebGpu(ctx);
    {
      std::lock_guard lock(sink_->mutex);
      sink_->blocks.clear();
    }
    JSGlobalContextRelease(ctx);
  });
  ready.get_future().wait();
}

TestRealm::~TestRealm() {
  {
    std::lock_guard lock(controlMutex_);
    stopping_ = true;
  }
  controlChanged_.notify_all();
  thread_.join();
}

// The lambda refers to locals of this call, which is sound only because the call waits for
// `finished`. Calling this from the realm thread would wait forever, as that thread could not
// reach the new entry.
void TestRealm::onThread(std::function<void()> work) {
  std::promise<void> finished;
  {
    std::lock_guard lock(controlMutex_);
    control_.push_back([&] {
      work();
      finished.set_value();
    });
  }
  controlChanged_.notify_all();
  finished.get_future().wait();
}

void TestRealm::runQueued() {
  for (;;) {
    std::function<void()> block;
    {
      std::lock_guard lock(sink_->mutex);
      if (sink_->blocks.empty()) return;
      block = std::move(sink_->blocks.front());
      sink_->blocks.pop_front();
    }
    // The block runs with the mutex released, so it may post further blocks; those run in this
    // same call.
    block();
  }
}

std::string TestRealm::run(const std::string& script, std::chrono::milliseconds timeout) {
  std::string outcome;
  onThread([&] {
    auto ctx = static_cast<JSGlobalContextRef>(context_);
    std::string error;
    // Clears what an earlier run left behind; a stale `done` would end this one at once with an
    // old result.
    evaluateScript(ctx, "globalThis.done = false; globalThis.result = undefined;", nullptr);
    evaluateScript(ctx, script, &error);
    // A script that throws synchronously may never set `done`, so its error is returned now rather
    // than after the timeout.
    if (!error.empty()) {
      outcome = error;
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      runQueued();
      if (JSValueToBoolean(ctx, evaluateScript(ctx, "globalThis.done === true", nullptr))) {
        outcome = toString(ctx, evaluateScript(ctx, "String(globalThis.result)", nullptr));
        return;
      }
      // What a realm does after each task: let Dawn report finished work.
      webgpu::processWebGpuEvents();
      webgpu::tickWebGpuDevices();
      std::unique_lock lock(sink_->mutex);
      // The 2 ms limit brings the loop back to poll Dawn even when no block is posted.
      sink_->changed.wait_for(lock, std::chrono::milliseconds(2), [this] { return !sink_->blocks.empty(); });
    }
    outcome = "timed out";
  });
  return outcome;
}

std::string TestRealm::evaluate(const std::string& expression) {
  std::string outcome;
  onThread([&] {
    auto ctx = static_cast<JSGlobalContextRef>(context_);
    std::string error;
    JSValueRef value = evaluateScript(ctx, expression, &error);
    outcome = error.empty() ? toString(ctx, value) : error;
  });
  return outcome;
}

void TestRealm::withContext(const std::function<void(void* context)>& work) {
  onThread([&] { work(context_); });
}

void TestRealm::closeWebGpu() {
  onThread([&] { webgpu::closeWebGpu(static_cast<JSGlobalContextRef>(context_)); });
}

// The body runs at least once, even with a zero `settle`. Unlike `run`, this loop does not poll
// Dawn itself; it only runs posted blocks.
void TestRealm::drain(std::chrono::milliseconds settle) {
  onThread([&] {
    auto ctx = static_cast<JSGlobalContextRef>(context_);
    const auto until = std::chrono::steady_clock::now() + settle;
    do {
      runQueued();
      evaluateScript(ctx, "0", nullptr);  // lets pending promise jobs run
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    // Picks up blocks that arrived during the last sleep.
    runQueued();
  });
}

bool TestRealm::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  bool result = false;
  onThread([&] {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      runQueued();
      // `done` is called on the realm thread and before the deadline check, so even a zero timeout
      // tests it once.
      result = done();
      if (result || std::chrono::steady_clock::now() >= deadline) return;
      std::unique_lock lock(sink_->mutex);
      sink_->changed.wait_for(lock, std::chrono::milliseconds(2), [this] { return !sink_->blocks.empty(); });
    }
  });
  return result;
}

// Needs only the queue's lock, so it runs on the caller's thread; the count may be outdated once
// returned.
size_t TestRealm::queuedBlocks() {
  std::lock_guard lock(sink_->mutex);
  return sink_->blocks.size();
}

}  // namespace tarvo::webgpu_test
