// The desktop process's handle on one realm process: starts the child from this same
// executable ("--realm-process", channel on its descriptor 3), shows the child's layer
// context through the overlay's layer host, keeps the child told about the window's
// size, scale and screen, forwards the page's messages, routes, layouts and captures,
// and starts another child when one ends. Main thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "realm/channel/tarvo_channel.h"
#include "realm/desktop/page_call_backlog.h"
#include "realm/desktop/realm_overlay.h"
#include "realm/desktop/restart_backoff.h"
#include "realm/protocols/tarvo_realm_page.h"
#include "realm/protocols/tarvo_realms.h"
#include "tarvo/dispatch/process_memory_watch.h"
#include "tarvo/dispatch/timer.h"

namespace tarvo::realm {

class TarvoRealmProcess final : public TarvoRealms, public std::enable_shared_from_this<TarvoRealmProcess> {
 public:
  using PresentsCompletion = std::function<void(std::optional<TarvoChannel::Message> reply)>;

  ~TarvoRealmProcess() override;

  // TarvoRealms
  void message(const std::string& kind, double ident, const std::string& session, const std::string& json) override;
  void route(const std::string& route, int64_t ident, const RouteQuery& query, std::vector<uint8_t> data,
             RouteReply reply) override;
  void layout(const std::string& json) override;
  void settle(double x, double y) override;
  void captureSurfaces(CaptureCompletion completion) override;
  void close() override;

  // Switches present recording in the child; completes with its reply, or nothing
  // without a channel or when the channel ends first.
  void recordPresents(bool on, PresentsCompletion done);

  // Pid of the current child, 0 before the first start or after a failed one.
  pid_t pid() const { return pid_; }
  bool connected() const { return channel_ != nullptr; }
  bool closed() const { return closed_; }

 private:
  friend std::shared_ptr<TarvoRealmProcess> makeRealmProcess(std::weak_ptr<TarvoRealmPage>, std::weak_ptr<RealmOverlay>,
                                                             std::string);
  TarvoRealmProcess() = default;

  void start();
  void receive(const TarvoChannel::Message& message, TarvoChannel::Reply reply, TarvoChannel::Descriptors descriptors);
  void lost(pid_t pid);
  void restart();
  plist::Array size() const;
  void follow();
  void send(const TarvoChannel::Message& message);

  std::weak_ptr<TarvoRealmPage> page_;
  std::weak_ptr<RealmOverlay> overlay_;
  std::string scriptDir_;
  std::shared_ptr<TarvoChannel> channel_;
  std::unique_ptr<RealmLayerHost> layers_;
  pid_t pid_ = 0;
  bool closed_ = false;
  std::vector<std::unique_ptr<OverlayObservation>> observers_;
  int64_t display_ = 0;
  double scale_ = 2;
  std::optional<plist::Array> settling_;
  std::chrono::steady_clock::time_point startedAt_;
  RestartBackoff backoff_;
  dispatch::Timer restartTimer_;
  dispatch::ProcessMemoryWatch memory_;  // the child's memory bound
  PageCallBacklog backlog_;              // its calls on their way to the page
};

// Creates the handle for a window's overlay and starts its first child.
std::shared_ptr<TarvoRealmProcess> makeRealmProcess(std::weak_ptr<TarvoRealmPage> page,
                                                    std::weak_ptr<RealmOverlay> overlay, std::string scriptDir);

// Turns native present recording on or off here and in every live realm process
// (realm processes started later record or not accordingly). Turning off starts from
// this process's own records; when every process answered (at once when none runs),
// `done` gets the presents sorted by their third number and the ticks by their first.
using NumberRows = std::vector<std::vector<double>>;
void collectPresents(bool on, std::function<void(NumberRows presents, NumberRows ticks)> done);

}  // namespace tarvo::realm
