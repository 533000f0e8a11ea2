// The compositor of one simulator window: the page end of the realm system in the
// desktop process. Takes the page's "tarvoCompositor" messages, routes them to the
// window's realms or handles them itself (permissions, web notifications), runs the
// realms' calls back in the page, and serves the "tarvo-compositor" scheme. Main thread.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "realm/compositor/compositor_page.h"
#include "realm/compositor/flush_pacer.h"
#include "realm/notifications/tarvo_notifications.h"
#include "realm/protocols/tarvo_realm_page.h"
#include "realm/protocols/tarvo_realms.h"
#include "realm/protocols/tarvo_surface_host.h"
#include "tarvo/services/authorization.h"

namespace tarvo::realm {

class CompositorHost final : public TarvoSurfaceHost,
                             public TarvoRealmPage,
                             public std::enable_shared_from_this<CompositorHost> {
 public:
  using MessageHandler =
      std::function<void(const std::string& session, const std::string& json, const PageFrame& frame, double ident)>;
  using RealmsFactory = std::function<std::shared_ptr<TarvoRealms>(std::weak_ptr<TarvoRealmPage> page)>;

  struct Parts {
    std::shared_ptr<CompositorPageView> view;
    // The web view this host answers for in the process-wide table.
    const void* webView = nullptr;
    RealmsFactory makeRealms;
    // None: the notification centre is missing and nothing is shown, requested or closed.
    std::shared_ptr<TarvoNotifications> notifications;
  };

  static std::shared_ptr<CompositorHost> create(Parts parts);
  ~CompositorHost() override;

  // A kind is registered once; again throws std::invalid_argument.
  void registerPageMessage(const std::string& kind, MessageHandler handler);

  // The page posted `body` from `frame`.
  void receive(const std::string& body, const PageFrame& frame);

  // TarvoSurfaceHost
  void layout(const std::string& json) override;
  void settle(double x, double y) override;
  void captureSurfaces(CaptureCompletion completion) override;
  void close() override;

  // TarvoRealmPage
  void tell(const std::optional<std::string>& session, const std::string& call,
            const std::optional<nlohmann::json>& args) override;
  void tellThen(const std::optional<std::string>& session, const std::string& call,
                const std::optional<nlohmann::json>& args, std::function<void()> delivered) override;
  void afterPageUpdates(std::function<void()> callback) override;
  void realmsLost() override;

  // `delivered` runs once the page ran the call, or at once when it is not run (a flush the
  // pacer holds, no page).
  void tellFrame(const PageFrame& frame, const std::string& call, const nlohmann::json& args,
                 std::function<void()> delivered = {});

  // A scheme request of this host's web view; stop drops its later answer.
  void transport(const std::shared_ptr<TransportTask>& task);
  void stopTransport(const std::shared_ptr<TransportTask>& task);

  void permissionsChanged();

  bool closed() const { return closed_; }
  const std::shared_ptr<TarvoRealms>& realms() const { return realms_; }

  // The open host of a web view, from the process-wide table.
  static std::shared_ptr<CompositorHost> forWebView(const void* webView);

 private:
  explicit CompositorHost(Parts parts);
  void init();
  void notification(const std::string& kind, double ident, const std::string& json, const PageFrame& frame);
  void rememberPermissionFrame(const std::string& json, const PageFrame& frame);
  void forward(const std::string& kind, double ident, const std::string& session, const std::string& json);
  // Any one frame recorded for the session, or none.
  const PageFrame* frameOfSession(const std::string& session) const;
  void runInPage(const PageFrame& frame, const std::string& call, const nlohmann::json& args,
                 std::function<void()> delivered);
  void sendFlush(const PageFrame& frame);
  void documentReplaced();

  Parts parts_;
  std::shared_ptr<TarvoRealms> realms_;
  bool closed_ = false;
  std::set<std::shared_ptr<TransportTask>> transportTasks_;
  std::map<std::string, std::map<double, PageFrame>> sessionFrames_;
  std::map<std::string, std::string> notifications_;
  std::map<std::string, PageFrame> permissionFrames_;
  std::unique_ptr<PageObservation> activation_;
  std::unique_ptr<PageObservation> newDocument_;
  std::unique_ptr<PermissionsObservation> permissionsObservation_;
  std::map<std::string, MessageHandler> pageMessages_;
  FlushPacer flushes_;
  PageFrame heldFlushFrame_;
};

// The permission state dictionary the page reads: "video_capture", "audio_capture",
// "geolocation" (from the platform's authorisations) and, when a notification centre answers,
// "notifications".
nlohmann::json permissionState(TarvoNotifications* notifications,
                               const services::Authorizations& authorizations = services::currentAuthorizations());

}  // namespace tarvo::realm
