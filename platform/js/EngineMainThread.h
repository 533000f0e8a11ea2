#pragma once
// The script engine keeps a "main thread" with its run loop: its collector checks memory
// pressure there, and the web engine in the same process relies on it. Whoever touches the
// engine first sets it up; when that is our own script context (a window-size script before the
// first web view, a realm in the realm process), nothing else would, so every process makes its
// main thread the engine's before any script runs. Calling it again does nothing.

// Exported by the engine's library (its WTF layer); no public header offers it.
namespace WTF {
void initializeMainThread();
}  // namespace WTF

namespace tarvo::js {

inline void makeThisTheEngineMainThread() { WTF::initializeMainThread(); }

}  // namespace tarvo::js
