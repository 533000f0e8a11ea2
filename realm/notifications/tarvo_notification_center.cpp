/*
 * Turns a page's notification request into backend calls and reports what became of it through the
 * request's callback. notify records the callback first, then asks the backend for the current
 * permission and adds the notification only if that is granted. Closing, a user's answer, a
 * failure and a replacement by tag all go through take, which hands out a record's callback once,
 * so a second ending finds nothing to call. The backend answers that notify waits for hold the
 * centre weakly and do nothing once it is gone.
 */
#include "realm/notifications/tarvo_notification_center.h"

#include "tarvo/uuid/uuid.h"

#include <future>

namespace tarvo::realm {
namespace {

// A missing option and one that is not a string both read as empty text, so a tag of 5 counts as
// no tag.
std::string optionText(const nlohmann::json& options, const char* name) {
  auto value = options.find(name);
  return value != options.end() && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

std::shared_ptr<TarvoNotificationCenter> TarvoNotificationCenter::create(
    std::shared_ptr<UserNotificationBackend> backend) {
  // The constructor is private, so make_shared cannot reach it. notify needs the centre owned by a
  // shared_ptr for weak_from_this.
  return std::shared_ptr<TarvoNotificationCenter>(new TarvoNotificationCenter(std::move(backend)));
}

TarvoNotificationCenter::TarvoNotificationCenter(std::shared_ptr<UserNotificationBackend> backend)
    : backend_(std::move(backend)) {}

std::string TarvoNotificationCenter::permissionText(UserNotificationBackend::Authorization authorization) {
  switch (authorization) {
    case UserNotificationBackend::Authorization::notDetermined: return "prompt";
    case UserNotificationBackend::Authorization::denied: return "denied";
    default: return "granted";
  }
}

std::string TarvoNotificationCenter::permission() {
  // The callback shares the promise, and the calling thread blocks until the backend answers. A
  // second answer would make set_value throw.
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  backend_->settings(
      [answer](UserNotificationBackend::Authorization status) { answer->set_value(permissionText(status)); });
  return future.get();
}

void TarvoNotificationCenter::request(std::function<void(const std::string& permission)> completion) {
  auto backend = backend_;
  // Captures the backend rather than the centre, so the answer does not depend on the centre still
  // existing.
  backend_->requestAuthorization([backend, completion = std::move(completion)] {
    backend->settings([completion](UserNotificationBackend::Authorization status) {
      completion(permissionText(status));
      postPermissionsChanged();
    });
  });
}

TarvoNotifications::EventCallback TarvoNotificationCenter::take(const std::string& identifier) {
  std::lock_guard guard(lock_);
  auto found = notifications_.find(identifier);
  if (found == notifications_.end()) return nullptr;
  Event event = std::move(found->second);
  notifications_.erase(found);
  // Drops the tag only while it still names this notification; a tag that names another stays.
  if (event.tag)
    if (auto tag = tags_.find(*event.tag); tag != tags_.end() && tag->second == identifier) tags_.erase(tag);
  return event.callback;
}

std::string TarvoNotificationCenter::notify(const std::string& title, const nlohmann::json& options,
                                            EventCallback event) {
  const std::string identifier = uuid::newUpperCase();
  Event record{std::move(event), std::nullopt};
  if (auto tag = optionText(options, "tag"); !tag.empty()) record.tag = TagKey{optionText(options, "scope"), tag};
  {
    std::lock_guard guard(lock_);
    // close erases this tags_ entry through take, so it gets a copy of the identifier, not a
    // reference into the entry. It must run before the new identifier is stored under the tag,
    // which would overwrite the older one.
    if (record.tag)
      if (auto older = tags_.find(*record.tag); older != tags_.end()) close(std::string(older->second));
    if (record.tag) tags_[*record.tag] = identifier;
    notifications_[identifier] = record;
  }
  auto silent = options.find("silent");
  // Only a boolean true in "silent" turns the sound off; a 1 or the text "true" leaves it on.
  UserNotificationBackend::Request request{identifier, title, optionText(options, "body"),
                                           !(silent != options.end() && silent->is_boolean() && silent->get<bool>())};
  std::weak_ptr<TarvoNotificationCenter> weak = weak_from_this();
  backend_->settings([weak, request](UserNotificationBackend::Authorization status) {
    auto self = weak.lock();
    if (!self) return;
    if (permissionText(status) != "granted") {
      if (auto callback = self->take(request.identifier)) callback("error");
      return;
    }
    // Held from the lookup through add, so a close on another thread either erases the record
    // first and nothing is added, or calls remove after add.
    std::lock_guard guard(self->lock_);
    auto recorded = self->notifications_.find(request.identifier);
    if (recorded == self->notifications_.end()) return;
    auto shown = recorded->second.callback;
    self->backend_->add(request, [weak, identifier = request.identifier, shown](std::optional<std::string> error) {
      auto self = weak.lock();
      if (!self) return;
      if (error) {
        if (auto callback = self->take(identifier)) callback("error");
        return;
      }
      // A notification withdrawn meanwhile (replaced or closed) is not announced.
      std::lock_guard guard(self->lock_);
      if (self->notifications_.contains(identifier) && shown) shown("show");
    });
  });
  return identifier;
}

// The backend is told to remove the identifier even when no record is left; only the callback
// depends on the record.
void TarvoNotificationCenter::close(const std::string& identifier) {
  auto callback = take(identifier);
  backend_->remove(identifier);
  if (callback) callback("close");
}

void TarvoNotificationCenter::respond(const std::string& identifier, bool dismissed) {
  if (auto callback = take(identifier)) callback(dismissed ? "close" : "click");
}

std::shared_ptr<TarvoNotificationCenter> TarvoNotificationCenter::shared() {
  // Made once, on first use, and kept for the whole process (the backend's main-queue
  // tasks refer to it).
  static const std::shared_ptr<TarvoNotificationCenter> centre = create(services::makeGNotificationBackend(
      [](const std::string& identifier) { TarvoNotificationCenter::shared()->respond(identifier, false); }));
  return centre;
}

}  // namespace tarvo::realm
