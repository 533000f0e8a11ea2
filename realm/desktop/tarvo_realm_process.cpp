/*
 * Runs one child at a time for a window and carries its traffic over a socket pair. start spawns
 * the child and greets it, receive acts on what it sends, and lost runs when its channel ends,
 * clears what belonged to it and goes through restart, at once or after a delay. Callbacks that
 * need the handle capture it weakly, so a pending timer or page call does not keep it alive. Once
 * close has set closed_, lost and restart do nothing.
 */
#include "realm/desktop/tarvo_realm_process.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "realm/channel/message_fields.h"
#include "realm/desktop/child_reaper.h"
#include "realm/desktop/live_realm_processes.h"
#include "realm/desktop/spawn_realm_child.h"
#include "realm/desktop/wire_surfaces.h"
#include "realm/layers/media_time.h"
#include "json/BoundedJSON.h"

namespace tarvo::realm {

std::shared_ptr<TarvoRealmProcess> makeRealmProcess(std::weak_ptr<TarvoRealmPage> page,
                                                    std::weak_ptr<RealmOverlay> overlay, std::string scriptDir) {
  // The constructor is private, so make_shared cannot reach it. A shared_ptr must own the object
  // before start, which calls weak_from_this.
  std::shared_ptr<TarvoRealmProcess> process(new TarvoRealmProcess());
  process->page_ = std::move(page);
  process->overlay_ = std::move(overlay);
  process->scriptDir_ = std::move(scriptDir);

  auto view = process->overlay_.lock();
  double scale = view ? view->backingScale() : 0;
  // The same fallback as in follow, so an overlay still without a window causes no "scale" message
  // later.
  process->scale_ = scale == 0 ? 2.0 : scale;
  process->display_ = view ? view->screenNumber() : 0;
  if (view) {
    process->layers_ = view->addLayerHost();
    std::weak_ptr<TarvoRealmProcess> weak = process;
    process->observers_.push_back(view->observeScreenAndBacking([weak] {
      if (auto self = weak.lock()) self->follow();
    }));
    process->observers_.push_back(view->observeFrame([weak] {
      if (auto self = weak.lock()) self->send({{"op", "size"}, {"size", self->size()}});
    }));
  }

  liveRealmProcesses().add(process);
  process->start();
  return process;
}

// Without a close first, the weak references have already expired here, so the channel's end finds
// no handle and starts no child. The entry in the live list goes at its next sweep.
TarvoRealmProcess::~TarvoRealmProcess() {
  restartTimer_.cancel();
  if (channel_) channel_->close();
}

void TarvoRealmProcess::start() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("[realm process] socketpair");
    return;
  }
  int error = 0;
  // This process must close its copy of fds[1] right after the spawn: while it stayed open, the
  // stream would not end with the child and lost would not run.
  pid_t pid = spawnRealmChild(fds[1], error);
  ::close(fds[1]);
  if (pid < 0) {
    std::fprintf(stderr, "[realm process] spawn failed: %s\n", std::strerror(error));
    ::close(fds[0]);
    pid_ = 0;
    return;
  }
  pid_ = pid;
  startedAt_ = std::chrono::steady_clock::now();
  // Tickets of the previous child carry an older generation from here on, so their late
  // completions cannot lower the new child's counts.
  backlog_.reset();
  // Its realms run page code: past its bound the child is ended, and started again like any
  // child that ends.
  memory_ = dispatch::ProcessMemoryWatch(pid, dispatch::pageMemoryBoundBytes());
  reapWhenEnded(pid);

  // With a strong capture the handle would own the channel and the channel's callbacks the handle,
  // and neither would be freed.
  std::weak_ptr<TarvoRealmProcess> weak = weak_from_this();
  channel_ = TarvoChannel::create(
      fds[0],
      [weak](const TarvoChannel::Message& message, TarvoChannel::Reply reply, TarvoChannel::Descriptors descriptors) {
        if (auto self = weak.lock()) self->receive(message, std::move(reply), std::move(descriptors));
      },
      [weak, pid] {
        if (auto self = weak.lock()) self->lost(pid);
      });
  // follow stores scale and screen even while send drops its messages, so a new child learns here
  // what changed while none was running.
  channel_->send({{"op", "hello"},
                  {"scripts", scriptDir_},
                  {"scale", scale_},
                  {"display", display_},
                  {"size", size()},
                  {"record", liveRealmProcesses().recordFlag()}});
}

void TarvoRealmProcess::receive(const TarvoChannel::Message& message, TarvoChannel::Reply reply,
                                TarvoChannel::Descriptors descriptors) {
  const std::string op = stringField(message, "op");
  if (op == "tell") {
    auto page = page_.lock();
    if (!page) return;
    std::optional<std::string> session;
    if (auto* s = plist::find<std::string>(message, "s")) session = *s;
    std::optional<nlohmann::json> args;
    const std::string argsText = stringField(message, "args");
    // Text that does not parse leaves args empty; the call still goes to the page.
    auto parsed = tarvo::parseJSON(argsText);
    if (!parsed.is_discarded()) args = std::move(parsed);
    const std::string call = stringField(message, "call");
    PageCallBacklog::Ticket ticket;
    // Counted before the page gets the call, because the completion below needs the filled ticket.
    // add returns true just when the bound is first passed, so reading is held once and not again
    // for each further call.
    if (backlog_.add(call.size() + argsText.size(), ticket) && channel_) channel_->holdReading(true);
    std::weak_ptr<TarvoRealmProcess> weak = weak_from_this();
    // A completion that belongs to an earlier child gets false from delivered, so it cannot resume
    // reading on the new child's channel.
    page->tellThen(session, call, args, [weak, ticket] {
      auto self = weak.lock();
      if (self && self->backlog_.delivered(ticket) && self->channel_) self->channel_->holdReading(false);
    });
  } else if (op == "after") {
    auto page = page_.lock();
    if (!page || !reply) return;  // without a page the request stays unanswered
    page->afterPageUpdates([reply = std::move(reply)] { reply({}); });
  } else if (op == "context") {
    if (layers_) layers_->setContextId(uint32_t(integerField(message, "id")));
  } else if (op == "layers") {
    if (layers_) layers_->commit(message, std::move(descriptors));
  }
}

void TarvoRealmProcess::lost(pid_t pid) {
  // An end that close brought about must not start another child.
  if (closed_) return;
  constexpr uint64_t kMebibyte = 1024 * 1024;
  if (auto used = memory_.endedUsing()) {
    // The bound is cut to whole MB while the use is rounded up: with a bound of 104857600 bytes
    // and one byte more in use, the message says 101 MB against 100 MB.
    const auto boundMB = static_cast<unsigned long long>(dispatch::pageMemoryBoundBytes() / kMebibyte);
    // Rounded up: a child a fraction of a MB past its bound must not read as "used N MB, more than N MB".
    std::fprintf(stderr,
                 "[realm process] %d used %llu MB of memory, more than its bound of %llu MB, and was ended; "
                 "starting another for its window\n",
                 int(pid), static_cast<unsigned long long>((*used + kMebibyte - 1) / kMebibyte), boundMB);
    // The page starts again by itself, so a user who only watches the window would otherwise
    // see it reset for no reason.
    if (auto view = overlay_.lock())
      view->showNotice("The page's scripts used more than " + std::to_string(boundMB) +
                       " MB of memory, so they were ended and the page started again.");
  } else {
    std::fprintf(stderr, "[realm process] %d ended; starting another for its window\n", int(pid));
  }
  memory_.cancel();
  channel_.reset();
  // 0 shows nothing, so the ended child's picture does not stay up during the wait.
  if (layers_) layers_->setContextId(0);

  // The first loss gives no delay and restarts inside this call; if the next child dies after one
  // second, its successor waits 250 ms.
  auto delay = backoff_.next(std::chrono::steady_clock::now() - startedAt_);
  if (delay.count() == 0) return restart();
  // Until the delayed start the handle is between children: messages vanish, routes
  // answer 503 and captures come back empty.
  std::weak_ptr<TarvoRealmProcess> weak = weak_from_this();
  restartTimer_ = dispatch::Timer::once(delay, [weak] {
    if (auto self = weak.lock()) self->restart();
  });
}

void TarvoRealmProcess::restart() {
  // Checked again because close may have come since the child ended.
  if (closed_) return;
  start();
  // The page starts over once a child is there to hear it.
  if (auto page = page_.lock()) page->realmsLost();
}

plist::Array TarvoRealmProcess::size() const {
  auto view = overlay_.lock();
  auto bounds = view ? view->boundsSize() : std::array<double, 2>{0, 0};
  return {bounds[0], bounds[1]};
}

void TarvoRealmProcess::follow() {
  auto view = overlay_.lock();
  double scale = view ? view->backingScale() : 0;
  if (scale == 0) scale = 2.0;
  int64_t display = view ? view->screenNumber() : 0;
  // Just the differences are sent, so calling this before every layout adds no messages while the
  // window stays the same.
  if (scale != scale_) {
    scale_ = scale;
    send({{"op", "scale"}, {"scale", scale}});
  }
  if (display != display_) {
    display_ = display;
    send({{"op", "display"}, {"display", display}});
  }
}

// Without a channel the message is dropped, not queued for the next child.
void TarvoRealmProcess::send(const TarvoChannel::Message& message) {
  if (channel_) channel_->send(message);
}

void TarvoRealmProcess::message(const std::string& kind, double ident, const std::string& session,
                                const std::string& json) {
  send({{"op", "m"}, {"k", kind}, {"i", ident}, {"s", session}, {"j", json}});
}

void TarvoRealmProcess::route(const std::string& route, int64_t ident, const RouteQuery& query,
                              std::vector<uint8_t> data, RouteReply reply) {
  if (!channel_) return reply(503, {}, {});
  plist::Dictionary wireQuery;
  for (const auto& [key, value] : query) wireQuery[key] = value;
  channel_->request({{"op", "route"},
                     {"route", route},
                     {"i", ident},
                     {"q", std::move(wireQuery)},
                     {"d", plist::Data{std::move(data)}}},
                    [reply = std::move(reply)](std::optional<TarvoChannel::Message> answer) {
                      if (!answer) return reply(503, {}, {});
                      // Headers whose value is not a string are left out, and an answer without a
                      // body gives an empty one.
                      RouteHeaders headers;
                      if (auto* h = plist::find<plist::Dictionary>(*answer, "headers"))
                        for (const auto& [key, value] : *h)
                          if (auto* text = value.as<std::string>()) headers[key] = *text;
                      std::vector<uint8_t> body;
                      if (auto* b = plist::find<plist::Data>(*answer, "body")) body = b->bytes;
                      reply(integerField(*answer, "status"), std::move(headers), std::move(body));
                    });
}

// Holds the layers at a fixed offset for a quarter of a second and keeps the same offset and end
// time for the next layout. settle(10, 20) at media time 100 animates from (10, -20) to (10, -20)
// and stores {10, -20, 100.25}.
void TarvoRealmProcess::settle(double x, double y) {
  double now = mediaTime();
  double until = now + 0.25;
  if (layers_) {
    char key[64];
    // The end time makes the key differ between settles, so a later one does not replace an
    // animation still running.
    std::snprintf(key, sizeof key, "settle %f", until);
    layers_->addAnimation({"transform", {x, -y, 0}, {x, -y, 0}, true, now, 0.25}, key);
  }
  // A second settle before the next layout replaces the first here.
  settling_ = plist::Array{x, -y, until};
}

void TarvoRealmProcess::layout(const std::string& json) {
  follow();  // a scale or screen change reaches the child before the layout
  TarvoChannel::Message message{{"op", "layout"}, {"j", json}};
  if (settling_) message["settle"] = std::move(*settling_);
  // Moving the array out leaves the optional filled, so without this reset the next layout would
  // send a "settle" again.
  settling_.reset();
  send(message);
}

void TarvoRealmProcess::captureSurfaces(CaptureCompletion completion) {
  if (!channel_) return completion({});
  channel_->request({{"op", "capture"}},
                    [completion = std::move(completion)](std::optional<TarvoChannel::Message> reply) {
                      completion(reply ? surfacesFromWire(*reply) : std::vector<CapturedSurface>{});
                    });
}

void TarvoRealmProcess::recordPresents(bool on, PresentsCompletion done) {
  if (!channel_) {
    if (done) done(std::nullopt);
    return;
  }
  channel_->request({{"op", "presents"}, {"on", on}}, [done = std::move(done)](auto reply) {
    if (done) done(std::move(reply));
  });
}

// Ends the handle for good; a second call does nothing. channel_ is emptied before the channel is
// closed, so a completion that calls back into the handle finds no channel and is answered at
// once.
void TarvoRealmProcess::close() {
  if (closed_) return;
  closed_ = true;
  // Dropped first, so that overlay changes no longer reach a handle being taken down.
  observers_.clear();
  if (layers_) layers_->removeFromSuperlayer();
  restartTimer_.cancel();
  memory_.cancel();
  // Pending requests complete with nothing; the closed callback is not called, so no
  // restart. The child sees its stream end and exits; its reaper collects it.
  if (auto channel = std::move(channel_)) channel->close();
  liveRealmProcesses().remove(this);
}

}  // namespace tarvo::realm
