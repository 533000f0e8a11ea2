#pragma once
// The turns of a thread's event loop, each inside one script entry.
//
// The engine drains the microtask queue after the outermost call into script returns, and runs
// each microtask as an outermost entry of its own. Its execution time limit counts CPU time per
// outermost entry, so a chain of microtasks that each return at once (a promise that queues the
// next, an endless `await` loop) never reaches the limit and the watchdog never asks whether to
// end it. Running the whole turn inside one entry of ours, and draining the queue ourselves at
// its end, makes the turn's work and its microtasks one entry that the watchdog can end.

#include <JavaScriptCore/JavaScript.h>

#include <exception>
#include <functional>

#include "js/Value.h"

namespace tarvo::js {

class ScriptTurns {
 public:
  // For the thread that runs `ctx`'s scripts; destroy it before releasing the context.
  explicit ScriptTurns(JSGlobalContextRef ctx);
  ScriptTurns(const ScriptTurns&) = delete;
  ScriptTurns& operator=(const ScriptTurns&) = delete;

  // Runs `work` (which may call into script any number of times), then every microtask it
  // queued, as one entry. Inside a turn already, runs `work` as part of it. A C++ exception
  // from `work` comes out here after the turn has ended.
  void run(const std::function<void()>& work);

 private:
  void enter();

  JSGlobalContextRef ctx_;
  ProtectedValue entry_;
  const std::function<void()>* work_ = nullptr;
  bool entered_ = false;
  std::exception_ptr failure_;
};

}  // namespace tarvo::js
