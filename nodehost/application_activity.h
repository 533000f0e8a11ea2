// When the application becomes active: one of its windows takes the focus while none of
// them had it. Moving the focus between its own windows is no activation. Main thread.
#pragma once

#include <functional>
#include <memory>

namespace tarvo::nodehost {

// Whether the application just became active, from the focus state of its windows.
class ActivationEdge {
 public:
  // `anyWindowActive`: whether one of the windows has the focus now. True on the change
  // from none to one.
  bool update(bool anyWindowActive) {
    bool became = anyWindowActive && !active_;
    active_ = anyWindowActive;
    return became;
  }

 private:
  bool active_ = false;
};

// Watches the process's GTK windows (those made later too) until it is destroyed.
class ApplicationActivity {
 public:
  explicit ApplicationActivity(std::function<void()> becameActive);
  ~ApplicationActivity();
  ApplicationActivity(const ApplicationActivity&) = delete;
  ApplicationActivity& operator=(const ApplicationActivity&) = delete;

 private:
  struct Watch;
  std::shared_ptr<Watch> watch_;
};

}  // namespace tarvo::nodehost
