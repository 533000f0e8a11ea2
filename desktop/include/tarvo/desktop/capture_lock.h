#pragma once
// The lock that makes this user's headless capture runs take turns. It lives in the user's own
// runtime folder: a fixed name in the shared /tmp would let another user hold it (blocking every
// run) or plant a file there first.

#include <functional>
#include <string>

namespace tarvo {

// "tarvo-desktop-capture.lock" in the runtime folder.
std::string captureLockPath();

// Opens (creating, mode 0600) the lock file without following a symbolic link and takes an
// exclusive lock, calling `waiting` first when another process holds it. The lock is held
// until the process ends. Returns false, with a message on standard error, when the file
// cannot be opened or locked; the run then goes ahead without taking turns.
bool acquireCaptureLock(const std::string& path, const std::function<void()>& waiting = {});

}  // namespace tarvo
