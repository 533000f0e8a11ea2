// libFuzzer entry: the messages a page posts to its window's compositor ("tarvoCompositor"),
// one a line, each line's first byte naming the frame that posted it (bit 0 the main frame, the
// rest its id). The text splits into kind, ident, session and JSON losing nothing; the kinds the
// realms serve reach them once, as split, and nothing else does; a page's ident is written back
// as a number that reads as the same one; and every task the messages leave on the main queue
// (permission states, notification answers and events) ends.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "realm/compositor/compositor_host.h"
#include "realm/compositor/page_message.h"
#include "tarvo/dispatch/queue.h"

using namespace tarvo::realm;

namespace {

struct QuietView final : CompositorPageView {
  std::vector<CallDone> running;  // never answered: the page is busy for good
  void runInFrame(const PageFrame&, const std::string&, const nlohmann::json&, CallDone done) override {
    running.push_back(std::move(done));
  }
  void afterNextUpdate(std::function<void()> done) override { done(); }
  void reload() override {}
  void stopMessages() override {}
  std::unique_ptr<PageObservation> observeActivation(std::function<void()>) override { return nullptr; }
  std::unique_ptr<PageObservation> observeNewDocument(std::function<void()>) override { return nullptr; }
};

struct Forwarded {
  std::string kind;
  double ident;
  std::string session;
  std::string json;
};

struct CountingRealms final : TarvoRealms {
  std::vector<Forwarded> messages;
  void message(const std::string& kind, double ident, const std::string& session, const std::string& json) override {
    messages.push_back({kind, ident, session, json});
  }
  void route(const std::string&, int64_t, const RouteQuery&, std::vector<uint8_t>, RouteReply reply) override {
    reply(404, {}, {});
  }
  void layout(const std::string&) override {}
  void settle(double, double) override {}
  void captureSurfaces(CaptureCompletion done) override { done({}); }
  void close() override {}
};

// Answers at once; every other notification is closed by its user as soon as it shows.
struct AnsweringCentre final : TarvoNotifications {
  int shown = 0;
  std::string permission() override { return "granted"; }
  void request(std::function<void(const std::string&)> completion) override { completion("prompt"); }
  std::string notify(const std::string&, const nlohmann::json&, EventCallback event) override {
    ++shown;
    event("show");
    if (shown % 2 == 0) event("close");
    return "N" + std::to_string(shown);
  }
  void close(const std::string&) override {}
};

const std::set<std::string, std::less<>> kRealmKinds{"s", "t", "l", "i", "d", "m", "w", "p", "x"};

bool sameIdent(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void checkSplit(std::string_view body) {
  const auto message = parseCompositorPageMessage(body);
  if (!message) {
    size_t bars = 0;
    for (char c : body) bars += c == '|';
    if (bars >= 3) std::abort();
    return;
  }
  // kind|ident|session|json, where only the JSON may hold a "|".
  if (message->kind.find('|') != std::string::npos || message->session.find('|') != std::string::npos) std::abort();
  const size_t identEnd = message->kind.size() + 1 + body.substr(message->kind.size() + 1).find('|');
  const std::string rebuilt = message->kind + "|" +
                              std::string(body.substr(message->kind.size() + 1, identEnd - message->kind.size() - 1)) +
                              "|" + message->session + "|" + message->json;
  if (rebuilt != body) std::abort();
  if (std::isfinite(message->ident)) {
    const std::string written = formatScriptNumber(message->ident);
    if (std::strtod(written.c_str(), nullptr) != message->ident) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto view = std::make_shared<QuietView>();
  auto realms = std::make_shared<CountingRealms>();
  auto centre = std::make_shared<AnsweringCentre>();
  int webView = 0;
  CompositorHost::Parts parts;
  parts.view = view;
  parts.webView = &webView;
  parts.notifications = centre;
  parts.makeRealms = [realms](std::weak_ptr<TarvoRealmPage>) { return realms; };
  auto host = CompositorHost::create(std::move(parts));

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    const uint8_t facts = uint8_t(line[0]);
    const std::string body(line.substr(1));
    checkSplit(body);

    const size_t before = realms->messages.size();
    host->receive(body, PageFrame{uint64_t(facts >> 1) + 1, (facts & 1) != 0, "http://page/"});
    const auto message = parseCompositorPageMessage(body);
    const bool forwarded = message && kRealmKinds.contains(message->kind);
    if (realms->messages.size() != before + (forwarded ? 1 : 0)) std::abort();
    if (forwarded) {
      const Forwarded& got = realms->messages.back();
      if (got.kind != message->kind || !sameIdent(got.ident, message->ident) || got.session != message->session ||
          got.json != message->json)
        std::abort();
    }
  }
  if (!tarvo::dispatch::drainMainQueue(std::chrono::seconds(10))) std::abort();
  host->close();
  return 0;
}
