// The page side a compositor host works with: the window's web view (frames, script
// calls, screen updates, reloads) and the scheme requests in flight. WebKit supplies the
// real ones; tests fake them. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "realm/protocols/tarvo_realms.h"

namespace tarvo::realm {

// The frame that posted a page message.
struct PageFrame {
  uint64_t id = 0;
  bool main = false;
  std::string url;
  bool operator==(const PageFrame&) const = default;
};

// A registration that ends when destroyed.
class PageObservation {
 public:
  virtual ~PageObservation() = default;
};

class CompositorPageView {
 public:
  using CallDone = std::function<void(std::optional<std::string> error)>;
  virtual ~CompositorPageView() = default;
  // Runs `call` as the body of an asynchronous function in `frame`, in the page's own
  // script world, with the entries of `args` as named arguments.
  virtual void runInFrame(const PageFrame& frame, const std::string& call, const nlohmann::json& args,
                          CallDone done) = 0;
  // Runs `done` once the page's next screen update is on screen (or could not be waited for).
  virtual void afterNextUpdate(std::function<void()> done) = 0;
  virtual void reload() = 0;
  // Stops delivering "tarvoCompositor" messages.
  virtual void stopMessages() = 0;
  // `activated` runs when the application (the window) becomes active.
  virtual std::unique_ptr<PageObservation> observeActivation(std::function<void()> activated) = 0;
  // `committed` runs when the page's main frame has committed a new document (a reload, a
  // navigation), before that document's scripts run.
  virtual std::unique_ptr<PageObservation> observeNewDocument(std::function<void()> committed) = 0;
};

// One request of the "tarvo-compositor" scheme.
class TransportTask {
 public:
  virtual ~TransportTask() = default;
  virtual std::string url() const = 0;
  virtual std::vector<uint8_t> body() const = 0;
  // HTTP/1.1 answer with the route's status and headers (the defaults added), the body
  // only when not empty; finishes the task.
  virtual void respond(int64_t status, const RouteHeaders& headers, const std::vector<uint8_t>& body) = 0;
  // Fails the task with the URL error `code`.
  virtual void fail(int code, const std::string& message) = 0;
};

}  // namespace tarvo::realm
