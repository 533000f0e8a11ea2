/*
 * Answers a page's request for a list of servers with the JSON array that the runtime's HTTP
 * endpoint returns. A scan first waits for the start function to give a base URL, then requests a
 * fixed path on it. A failure at either step becomes a failure answer, while a cancelled request
 * gets no answer. The scans of one object share one HTTP session, which is cancelled when that
 * object goes.
 */
#include "tarvo/product/bridge/server_scan.h"

#include "tarvo/desktop/desktop_runtime.h"
#include "tarvo/product/bridge/bridge_window.h"

#include "net/HttpSession.h"
#include "net/Url.h"

#include <memory>
#include <string>
#include "json/BoundedJSON.h"

namespace tarvo {

// The URL session the scans share; it ends them with this object.
struct ServerScan::Session {
  net::HttpSession http;
  ~Session() { http.cancelAll(); }
};

namespace {

void fetched(const DesktopBridgeReply& reply, const net::HttpResponse& response) {
  if (response.cancelled) return;
  // The status code and transport errors are not looked at: only an array body answers.
  nlohmann::json parsed;
  // An absent or empty body leaves `parsed` null, which is not an array and so gets the failure
  // answer.
  if (response.body && !response.body->empty()) parsed = tarvo::parseJSON(*response.body);
  if (parsed.is_array()) reply(BridgeAnswer::value(std::move(parsed)));
  else reply(BridgeAnswer::failure(bridge_error::discoveryFailed));
}

}  // namespace

ServerScan::ServerScan(RuntimeStart start) : start_(std::move(start)), session_(std::make_shared<Session>()) {}

ServerScan::~ServerScan() { session_->http.cancelAll(); }

std::shared_ptr<ServerScan> ServerScan::withSharedRuntime() {
  return std::make_shared<ServerScan>(
      [](auto completion) { DesktopRuntime::sharedRuntime()->start(std::move(completion)); });
}

void ServerScan::scan(DesktopBridgeReply reply) {
  // Only a weak reference waits for the runtime: if the scanner is destroyed meanwhile, the late
  // completion finds no session and returns without calling the reply.
  std::weak_ptr<Session> weak = session_;
  start_([weak, reply = std::move(reply)](std::optional<std::string> url, std::optional<std::string> error) mutable {
    auto session = weak.lock();
    if (!session || session->http.cancelled()) return;
    if (error || !url) {
      reply(BridgeAnswer::failure(error.value_or(bridge_error::discoveryFailed)));
      return;
    }
    auto resolved = net::resolveURL(*url, "/__server-scan");
    // The scan holds the session until it is answered.
    auto answer = [session, reply](net::HttpResponse response) { fetched(reply, response); };
    if (!resolved || !session->http.get(*resolved, {}, net::HttpSession::Redirects::Followed, std::move(answer)))
      reply(BridgeAnswer::failure(bridge_error::discoveryFailed));
  });
}

void useSharedRuntime(BridgeServices& services) {
  auto scanner = ServerScan::withSharedRuntime();
  // The service shares ownership of the scanner, so its session lasts as long as the service can
  // be called.
  services.scanServers = [scanner](DesktopBridgeReply reply) { scanner->scan(std::move(reply)); };
  services.runtimeOrigin = [] { return DesktopRuntime::sharedRuntime()->readyURL(); };
}

}  // namespace tarvo
