// The events one notification reports to the script: at most one "show", then at most
// one of "click", "close" or "error", after which nothing more. `deliver` is how an event
// reaches the script; `release` lets go of that way once the terminal event went out.
// Events may arrive on any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace tarvo::nodehost {

class NotificationEvents {
 public:
  NotificationEvents(std::function<void(const std::string&)> deliver, std::function<void()> release)
      : deliver_(std::move(deliver)), release_(std::move(release)) {}

  // The centre's report: "show", "click", "close", anything else counts as "error".
  void report(const std::string& reported) {
    std::function<void()> release;
    {
      std::lock_guard lock(lock_);
      if (!deliver_) return;
      std::string name = reported == "show" || reported == "click" || reported == "close" ? reported : "error";
      if (name == "show") {
        if (shown_) return;
        shown_ = true;
        deliver_(name);
        return;
      }
      deliver_(name);
      deliver_ = nullptr;
      release = std::move(release_);
    }
    if (release) release();
  }
  // Ends delivery without an event (environment end).
  void end() {
    std::function<void()> release;
    {
      std::lock_guard lock(lock_);
      deliver_ = nullptr;
      release = std::move(release_);
    }
    if (release) release();
  }

 private:
  std::mutex lock_;
  bool shown_ = false;
  std::function<void(const std::string&)> deliver_;
  std::function<void()> release_;
};

}  // namespace tarvo::nodehost
