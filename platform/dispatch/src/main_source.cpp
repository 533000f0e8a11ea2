/*
 * Connects C++ callbacks to GLib sources on the default main context. The attach functions move a
 * callback to the heap and give it to GLib, which calls it through a C function and frees it
 * through deleteCallback. The runGuarded functions end the process with a message when a task or
 * callback lets an exception out.
 */
#include "main_source.h"

#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace tarvo::dispatch::detail {
namespace {

using Callback = std::function<bool()>;

gboolean callSourceFunc(gpointer data) {
  return runGuarded(*static_cast<Callback*>(data), "main context") ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean callFdFunc(gint, GIOCondition, gpointer data) { return callSourceFunc(data); }

void deleteCallback(gpointer data) { std::unique_ptr<Callback>(static_cast<Callback*>(data)); }

[[noreturn]] void abortAfter(std::string_view where, const char* what) {
  std::fprintf(stderr, "[dispatch] uncaught exception in a task on %.*s: %s\n", static_cast<int>(where.size()),
               where.data(), what);
  std::abort();
}

}  // namespace

MainSource attachSource(GSource* source, std::function<bool()> callback) {
  auto box = std::make_unique<Callback>(std::move(callback));
  // Set before attaching, because another thread iterating the context could dispatch the source
  // at once.
  g_source_set_callback(source, callSourceFunc, box.release(), deleteCallback);
  g_source_attach(source, g_main_context_default());
  return MainSource(source);
}

MainSource attachFdSource(int fd, GIOCondition condition, std::function<bool()> callback) {
  GSource* source = g_unix_fd_source_new(fd, condition);
  auto box = std::make_unique<Callback>(std::move(callback));
  // GLib calls an fd source's function with three arguments, hence callFdFunc rather than
  // callSourceFunc; the cast only fits the setter's generic parameter type.
  g_source_set_callback(source, G_SOURCE_FUNC(callFdFunc), box.release(), deleteCallback);
  g_source_attach(source, g_main_context_default());
  return MainSource(source);
}

void runGuarded(Task& task, std::string_view where) {
  try {
    task();
  } catch (const std::exception& e) {
    abortAfter(where, e.what());
  } catch (...) {
    abortAfter(where, "unknown exception");
  }
}

// Source callbacks are reached from GLib's C code, which an exception must not unwind through.
bool runGuarded(const std::function<bool()>& callback, std::string_view where) {
  try {
    return callback();
  } catch (const std::exception& e) {
    abortAfter(where, e.what());
  } catch (...) {
    abortAfter(where, "unknown exception");
  }
}

}  // namespace tarvo::dispatch::detail
