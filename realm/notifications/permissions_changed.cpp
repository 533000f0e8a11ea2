#include <list>

#include "realm/notifications/tarvo_notifications.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {
namespace {

// The observers of "TarvoPermissionsChanged"; main thread only.
std::list<std::function<void()>>& permissionObservers() {
  static std::list<std::function<void()>> observers;
  return observers;
}

class Registration final : public PermissionsObservation {
 public:
  explicit Registration(std::list<std::function<void()>>::iterator entry) : entry_(entry) {}
  ~Registration() override { permissionObservers().erase(entry_); }

 private:
  std::list<std::function<void()>>::iterator entry_;
};

}  // namespace

std::unique_ptr<PermissionsObservation> observePermissionsChanged(std::function<void()> changed) {
  auto& observers = permissionObservers();
  return std::make_unique<Registration>(observers.insert(observers.end(), std::move(changed)));
}

void postPermissionsChanged() {
  dispatch::mainQueue().async([] {
    // Observers may end their registration while they run: walk a copy.
    auto observers = permissionObservers();
    for (auto& observer : observers) observer();
  });
}

}  // namespace tarvo::realm
