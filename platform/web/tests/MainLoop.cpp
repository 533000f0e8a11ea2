/*
 * Waits by turning the default GLib main context in blocking steps until a predicate holds or a
 * one-shot timer raises a flag.
 */
#include "MainLoop.h"

#include <glib.h>

namespace tarvo::web::testing {

bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
  bool timedOut = false;
  guint timer = g_timeout_add_seconds(
      static_cast<guint>(timeout.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  while (!done() && !timedOut) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has already removed itself.
  if (!timedOut) g_source_remove(timer);
  return !timedOut || done();
}

}  // namespace tarvo::web::testing
