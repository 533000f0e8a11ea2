#pragma once

namespace tarvo::js {

// The engine sets up its process-wide state (its shared code, its allocator's scavenger thread)
// once, on the thread that first makes a context group. A thread made then takes the name of
// the thread that made it and keeps it for the life of the process, so if that first thread is
// a realm's, a thread named after that realm outlives it. Threads that start realms call this
// first, so the engine's own threads carry their name instead. Calling it again does nothing.
void startEngineOnThisThread();

}  // namespace tarvo::js
