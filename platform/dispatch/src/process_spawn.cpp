/*
 * Starts a program through GLib and returns its pid, or 0 with an error text; the caller has to
 * reap the child.
 */
#include "tarvo/dispatch/process_spawn.h"

#include <glib.h>
#include <unistd.h>

namespace tarvo::dispatch {
namespace {

// Runs in the child before the program starts; the zeros make the child leader of a group numbered
// by its own pid.
void leadOwnGroup(gpointer) { setpgid(0, 0); }

}  // namespace

Spawned spawnProcess(const SpawnRequest& request) {
  if (request.argv.empty()) return {0, "no program to start"};
  std::vector<char*> argv;
  // The pointers borrow from `request`, which outlives the call.
  for (const auto& argument : request.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  auto flags = G_SPAWN_DO_NOT_REAP_CHILD;
  // A negative output discards both streams; otherwise stdout and stderr share that one
  // descriptor.
  if (request.output < 0)
    flags = static_cast<GSpawnFlags>(flags | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  GPid pid = 0;
  GError* error = nullptr;
  const bool started = g_spawn_async_with_pipes_and_fds(
      nullptr, argv.data(), nullptr, flags, request.ownProcessGroup ? leadOwnGroup : nullptr, nullptr, -1,
      request.output, request.output, nullptr, nullptr, 0, &pid, nullptr, nullptr, nullptr, &error);
  if (!started) {
    Spawned failed{0, error ? error->message : "the program did not start"};
    g_clear_error(&error);
    return failed;
  }
  // Also from this side, so the group exists before anyone could signal it.
  if (request.ownProcessGroup) setpgid(pid, pid);
  return {pid, {}};
}

}  // namespace tarvo::dispatch
