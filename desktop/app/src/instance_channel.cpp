#include "tarvo/desktop/app/instance_channel.h"

#include "tarvo/desktop/desktop_home.h"

#include <gio/gunixsocketaddress.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace tarvo {
namespace {

// A connected socket to `path`, or -1.
int connectTo(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One launch's connection: its lines are read as they come, then answered.
struct Launch {
  app::GObjectPtr<GSocketConnection> connection;
  app::GObjectPtr<GDataInputStream> lines;
  std::vector<std::string> urls;
  std::weak_ptr<InstanceListener::Opened> opened;
};

void readLine(std::unique_ptr<Launch> launch);

void lineRead(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  gsize length = 0;
  GError* error = nullptr;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, &error);
  if (error) {
    std::fprintf(stderr, "[host] a later launch's URLs could not be read: %s\n", error->message);
    g_error_free(error);
    return;
  }
  if (line) {
    if (length > 0) launch->urls.emplace_back(line, length);
    g_free(line);
    readLine(std::move(launch));
    return;
  }
  // The launch has said everything: open its URLs, then tell it what became of them.
  std::vector<std::string> refused;
  auto opened = launch->opened.lock();
  if (opened && *opened && !launch->urls.empty()) refused = (*opened)(std::move(launch->urls));
  std::string answer;
  for (const auto& problem : refused) {
    std::string line = problem;
    std::replace(line.begin(), line.end(), '\n', ' ');
    answer += "refused " + line + "\n";
  }
  if (answer.empty()) answer = "ok\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(launch->connection.get()));
  g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(launch->connection.get()), nullptr, nullptr);
}

void readLine(std::unique_ptr<Launch> launch) {
  GDataInputStream* lines = launch->lines.get();
  g_data_input_stream_read_line_async(lines, G_PRIORITY_DEFAULT, nullptr, lineRead, launch.release());
}

}  // namespace

std::filesystem::path instanceSocketPath(const char* display) {
  // Windows open on the running process's display: a launch for another display (a private
  // virtual X server, say) runs a process of its own.
  std::string name = "instance";
  if (display && *display) {
    name += "-";
    for (const char* c = display; *c; ++c)
      name += g_ascii_isalnum(*c) || *c == '.' || *c == ':' || *c == '-' ? *c : '_';
  }
  return desktopHomePath("desktop/" + name + ".sock");
}

HandOver handOverToRunningInstance(const std::filesystem::path& socket, const std::vector<std::string>& urls,
                                   std::chrono::milliseconds patience) {
  HandOver result;
  int fd = connectTo(socket);
  if (fd < 0) return result;
  // Sending a few lines into a local socket's buffer never waits long: a process that does not
  // take them within the time is not reading at all.
  timeval sendTimeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  std::string text;
  for (const auto& url : urls)
    if (url.find('\n') == std::string::npos) text += url + "\n";
  bool sent = writeAll(fd, text) && shutdown(fd, SHUT_WR) == 0;
  // The answer ends when the running process closes the connection. It answers once it has
  // opened the windows, on its main thread, which a busy process (many windows drawing, a loaded
  // machine) reaches late: once it holds the URLs it is waited for while it keeps the connection
  // open, never taken as absent, or both processes would open the windows. A process that ends
  // without answering closes the connection: that launch runs on its own.
  std::string answer;
  char buffer[512];
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  while (sent && answer.size() < 65536) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (waited >= patience) {
      result.unanswered = true;
      break;
    }
    if (!told && waited >= std::chrono::seconds(10)) {
      std::fputs("[host] waiting for the running process to open the windows\n", stderr);
      told = true;
    }
    pollfd ready{fd, POLLIN, 0};
    int polled =
        poll(&ready, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>((patience - waited).count(), 1000)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) break;
    if (polled == 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (result.unanswered) return result;
  if (answer == "ok\n") {
    result.taken = true;
    return result;
  }
  constexpr std::string_view refusedPrefix = "refused ";
  for (size_t start = 0; start < answer.size();) {
    size_t end = answer.find('\n', start);
    if (end == std::string::npos) return {};  // cut short: not an answer
    std::string_view line = std::string_view(answer).substr(start, end - start);
    if (!line.starts_with(refusedPrefix)) return {};
    result.refused.emplace_back(line.substr(refusedPrefix.size()));
    start = end + 1;
  }
  result.taken = !result.refused.empty();
  return result;
}

std::optional<InstanceListener> InstanceListener::listen(const std::filesystem::path& socket, Opened opened) {
  int existing = connectTo(socket);
  if (existing >= 0) {
    close(existing);
    return std::nullopt;
  }
  std::error_code ignored;
  std::filesystem::create_directories(socket.parent_path(), ignored);
  chmod(socket.parent_path().c_str(), 0700);
  // A socket left by a process that ended without removing it.
  std::filesystem::remove(socket, ignored);

  auto service = app::GObjectPtr<GSocketService>::adopt(g_socket_service_new());
  auto address = app::GObjectPtr<GSocketAddress>::adopt(g_unix_socket_address_new(socket.c_str()));
  GError* error = nullptr;
  // Only this user may hand over URLs: the socket is made 0600 under a 0700 folder.
  mode_t previous = umask(0077);
  gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                                 G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  umask(previous);
  if (!added) {
    std::fprintf(stderr, "[host] later launches cannot reach this process: %s\n", error->message);
    g_error_free(error);
    return std::nullopt;
  }
  return InstanceListener(std::move(service), socket, std::move(opened));
}

InstanceListener::InstanceListener(app::GObjectPtr<GSocketService> service, std::filesystem::path socket, Opened opened)
    : service_(std::move(service)), socket_(std::move(socket)), opened_(std::make_shared<Opened>(std::move(opened))) {
  g_signal_connect_data(
      service_.get(), "incoming", G_CALLBACK(incoming), new std::weak_ptr<Opened>(opened_),
      +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Opened>*>(data); }, GConnectFlags(0));
  g_socket_service_start(service_.get());
}

InstanceListener::InstanceListener(InstanceListener&& other) noexcept
    : service_(std::move(other.service_)), socket_(std::move(other.socket_)), opened_(std::move(other.opened_)) {
  other.socket_.clear();
}

InstanceListener::~InstanceListener() {
  if (!service_) return;
  g_signal_handlers_disconnect_matched(service_.get(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(incoming), nullptr);
  g_socket_service_stop(service_.get());
  g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  if (!socket_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(socket_, ignored);
  }
}

gboolean InstanceListener::incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto launch = std::make_unique<Launch>();
  launch->connection = app::GObjectPtr<GSocketConnection>::retain(connection);
  launch->lines = app::GObjectPtr<GDataInputStream>::adopt(
      g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))));
  launch->opened = *static_cast<std::weak_ptr<Opened>*>(data);
  readLine(std::move(launch));
  return TRUE;
}

}  // namespace tarvo
