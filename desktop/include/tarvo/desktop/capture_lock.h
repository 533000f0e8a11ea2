#pragma once
// The machine-wide lock that makes headless capture runs take turns.

#include <functional>
#include <string>

namespace tarvo {

inline constexpr const char* captureLockPath = "/tmp/tarvo-desktop-capture.lock";

// Opens (creating, mode 0666) the lock file without following a symbolic link and takes an
// exclusive lock, calling `waiting` first when another process holds it. The lock is held
// until the process ends. Returns false, with a message on standard error, when the file
// cannot be opened or locked; the run then goes ahead without taking turns.
bool acquireCaptureLock(const std::string& path = captureLockPath, const std::function<void()>& waiting = {});

} // namespace tarvo
