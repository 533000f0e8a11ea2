#include "tarvo/page/web_process_memory.h"

#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace tarvo {
namespace {

// Sent by our web-process extension when its process takes a page.
constexpr const char* processStartedMessage = "tarvo.webProcessStarted";

}  // namespace

long long webProcessIdentifierOf(WebKitUserMessage* message) {
  // The web process is sandboxed in a pid namespace of its own: its own number for itself means
  // nothing here. The kernel translates the socket's credentials into this process's namespace.
  GUnixFDList* fds = message ? webkit_user_message_get_fd_list(message) : nullptr;
  if (!fds || g_unix_fd_list_get_length(fds) < 1) return 0;
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return 0;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  long long pid = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 ? credentials.pid : 0;
  close(fd);
  return pid;
}

WebProcessMemoryBound::WebProcessMemoryBound(WebKitWebView* view, std::uint64_t boundBytes)
    : view_(view), bound_(boundBytes) {
  g_signal_connect(view_, "user-message-received", G_CALLBACK(userMessage), this);
}

WebProcessMemoryBound::~WebProcessMemoryBound() { g_signal_handlers_disconnect_by_data(view_, this); }

gboolean WebProcessMemoryBound::userMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  if (g_strcmp0(webkit_user_message_get_name(message), processStartedMessage) != 0) return FALSE;
  auto* bound = static_cast<WebProcessMemoryBound*>(self);
  long long pid = webProcessIdentifierOf(message);
  if (pid <= 1 || pid == bound->pid_) return TRUE;
  bound->pid_ = pid;
  bound->watch_ = dispatch::ProcessMemoryWatch(pid_t(pid), bound->bound_);
  if (!bound->watch_.valid()) std::fprintf(stderr, "[host] cannot watch the memory of web process %lld\n", pid);
  return TRUE;
}

std::optional<std::uint64_t> WebProcessMemoryBound::takeEndedForMemory() {
  auto used = watch_.endedUsing();
  watch_.cancel();
  pid_ = 0;
  return used;
}

}  // namespace tarvo
