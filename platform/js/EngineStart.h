#pragma once

namespace tarvo::js {

// The engine sets up its process-wide state (its shared code, its allocator) once, on the thread
// that first makes a context group. A thread it makes takes the name of the thread that made it,
// so if that thread is a realm's, a thread named after that realm outlives it. Threads that start
// realms call this first, so the engine's own threads carry their name instead. The allocator's
// scavenger is not one of those for good: it ends after some seconds with nothing to do and is
// made again by whichever thread next frees memory, a realm's among them; from here on it names
// itself `kScavengerThreadName` whenever it starts. Calling this again does nothing.
void startEngineOnThisThread();

inline constexpr const char* kScavengerThreadName = "pas scavenger";

}  // namespace tarvo::js
