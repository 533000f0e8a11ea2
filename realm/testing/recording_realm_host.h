// A realm host for tests: records what it is asked, answers routes with what it was
// given and captures one fixed surface.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "realm/child/tarvo_realm_process_stage.h"
#include "realm/protocols/realm_process_host.h"

namespace tarvo::realm::fakes {

struct RecordingRealmHostLog {
  std::string scripts;
  std::shared_ptr<TarvoRealmPage> page;
  std::shared_ptr<TarvoRealmStage> stage;
  std::vector<std::string> messages;  // "kind|ident|session|json"
  std::vector<std::string> layouts;
  int relinks = 0;
  int closes = 0;
  std::vector<std::vector<unsigned char>> hoard;  // memory kept on request, as a runaway script keeps it
};

// The surface every capture yields: a number, a string and two rectangles.
inline CapturedSurface sampleCapturedSurface() {
  CapturedSurface surface;
  surface.image = {2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  surface.rects["frame"] = {1, 2, 30, 40};
  surface.rects["clip"] = {0, 0.5, 10, 20};
  surface.values = {{"id", 7}, {"kind", "canvas"}};
  return surface;
}

class RecordingRealmHost final : public RealmProcessHost {
 public:
  explicit RecordingRealmHost(std::shared_ptr<RecordingRealmHostLog> log) : log_(std::move(log)) {}

  // Kind "after" waits for the page's next update; kind "dump" tells the page, as call "dump", what this host and its stage were told;
  // kind "hoard" keeps `ident` MB more of written memory.
  void message(const std::string& kind, double ident, const std::string& session, const std::string& json) override {
    if (kind == "dump") return dump(session);
    if (kind == "hoard") {
      for (int64_t mb = 0; mb < int64_t(ident); ++mb) log_->hoard.emplace_back(size_t(1) << 20, 1);
      return;
    }
    if (kind == "after") {
      // Asks the page for its next screen update and says so when it came.
      auto page = log_->page;
      if (page) page->afterPageUpdates([page, session] { page->tell(session, "after done", std::nullopt); });
      return;
    }
    log_->messages.push_back(kind + "|" + std::to_string(int64_t(ident)) + "|" + session + "|" + json);
  }
  // Status 200 for route "echo" (headers name the route, ident and query "x"; the body
  // comes back as it was sent), else 404.
  void route(const std::string& route, int64_t ident, const RouteQuery& query, std::vector<uint8_t> data,
             RouteReply reply) override {
    if (route != "echo") return reply(404, {}, {});
    auto x = query.find("x");
    reply(200, {{"X-Route", route}, {"X-Ident", std::to_string(ident)}, {"X-Query", x == query.end() ? "" : x->second}},
          std::move(data));
  }
  void layout(const std::string& json) override { log_->layouts.push_back(json); }
  void settle(double, double) override {}
  void captureSurfaces(CaptureCompletion completion) override { completion({sampleCapturedSurface()}); }
  void close() override { ++log_->closes; }
  void relink() override { ++log_->relinks; }

 private:
  void dump(const std::string& session) {
    nlohmann::json state = {{"messages", log_->messages}, {"layouts", log_->layouts}, {"relinks", log_->relinks}};
    if (auto* stage = dynamic_cast<TarvoRealmProcessStage*>(log_->stage.get())) {
      auto root = stage->surfaceRoot();
      state["scale"] = stage->scale();
      state["display"] = stage->display();
      state["size"] = {root->frame.width, root->frame.height};
      nlohmann::json animations = nlohmann::json::array();
      for (const auto& [key, a] : root->animations())
        animations.push_back({{"key", key}, {"keyPath", a.keyPath}, {"x", a.from.x}, {"y", a.from.y}});
      state["animations"] = animations;
    }
    if (log_->page) log_->page->tell(session, "dump", state);
  }

  std::shared_ptr<RecordingRealmHostLog> log_;
};

inline RealmHostFactory recordingRealmHostFactory(std::shared_ptr<RecordingRealmHostLog> log) {
  return [log](std::shared_ptr<TarvoRealmPage> page, std::shared_ptr<TarvoRealmStage> stage,
               const std::string& scripts) -> std::unique_ptr<RealmProcessHost> {
    log->scripts = scripts;
    log->page = std::move(page);
    log->stage = std::move(stage);
    return std::make_unique<RecordingRealmHost>(log);
  };
}

}  // namespace tarvo::realm::fakes
