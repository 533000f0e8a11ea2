// Notifications on the desktop's notification service through GNotification. Linux has
// no per-application notification grant: the service is authorised once a session bus
// and a registered application exist; without them notifications are only recorded.
#include <gio/gio.h>

#include <cstdio>

#include "tarvo/services/user_notifications.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::services {
namespace {

// Used bare to add and remove the action, and with the "app." prefix as a notification's target.
constexpr const char* clickAction = "tarvo-notification-click";

// Returns null unless there is a non-empty bus address and a default application that is
// registered and has an id; GNotification can be sent only from a registered application. The
// pointer is borrowed.
GApplication* registeredApplication() {
  const char* bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return nullptr;
  GApplication* application = g_application_get_default();
  if (!application || !g_application_get_is_registered(application) || !g_application_get_application_id(application))
    return nullptr;
  return application;
}

// Calls that touch the application hop to the main queue, and answers go out on queue_, so no
// callback runs on the caller's stack.
class GNotificationBackend final : public UserNotificationBackend {
 public:
  GNotificationBackend(GApplication* application, std::function<void(const std::string&)> clicked)
      : application_(application), clicked_(std::move(clicked)) {
    // No reference is held on the application. GLib sets application_ to null when it is
    // destroyed, which is why later uses test it first.
    g_object_add_weak_pointer(G_OBJECT(application_), reinterpret_cast<gpointer*>(&application_));
    // A click on a notification activates "app.tarvo-notification-click" with its identifier.
    GSimpleAction* action = g_simple_action_new(clickAction, G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer self) {
                       static_cast<GNotificationBackend*>(self)->clicked_(g_variant_get_string(parameter, nullptr));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
    // The action map keeps its own reference.
    g_object_unref(action);
  }
  ~GNotificationBackend() override {
    // With the application gone, its action map and the weak pointer have gone too.
    if (!application_) return;
    // The action refers to this backend.
    g_action_map_remove_action(G_ACTION_MAP(application_), clickAction);
    // Otherwise GLib would later write null into this freed object.
    g_object_remove_weak_pointer(G_OBJECT(application_), reinterpret_cast<gpointer*>(&application_));
  }

  void settings(std::function<void(Authorization)> done) override {
    queue_.async([done = std::move(done)] { done(Authorization::authorized); });
  }
  void requestAuthorization(std::function<void()> answered) override { queue_.async(std::move(answered)); }

  void add(const Request& request, std::function<void(std::optional<std::string> error)> done) override {
    // GApplication belongs to the main thread.
    dispatch::mainQueue().async([this, request, done = std::move(done)]() mutable {
      if (!application_) {
        // Even the failure is answered through queue_, like the success below.
        queue_.async([done = std::move(done)] { done(std::string("no application")); });
        return;
      }
      GNotification* notification = g_notification_new(request.title.c_str());
      if (!request.body.empty()) g_notification_set_body(notification, request.body.c_str());
      // The identifier travels as the action's string target and comes back to clicked_ on a
      // click.
      g_notification_set_default_action_and_target(notification, (std::string("app.") + clickAction).c_str(), "s",
                                                   request.identifier.c_str());
      // The identifier is also the notification's id: sending it again replaces the earlier
      // notification, and remove withdraws by it.
      g_application_send_notification(application_, request.identifier.c_str(), notification);
      g_object_unref(notification);
      // Sending returns no result, so no error here means handed over, not displayed.
      queue_.async([done = std::move(done)] { done(std::nullopt); });
    });
  }

  void remove(const std::string& identifier) override {
    dispatch::mainQueue().async([this, identifier] {
      // Withdrawing an identifier that was never sent does nothing.
      if (application_) g_application_withdraw_notification(application_, identifier.c_str());
    });
  }

 private:
  GApplication* application_;
  std::function<void(const std::string&)> clicked_;
  dispatch::SerialQueue queue_{"notification service"};
};

}  // namespace

std::shared_ptr<UserNotificationBackend> makeGNotificationBackend(std::function<void(const std::string&)> clicked) {
  // Decided once, at this call: an application registered later does not replace the recording
  // backend.
  if (GApplication* application = registeredApplication())
    return std::make_shared<GNotificationBackend>(application, std::move(clicked));
  std::fputs("[notifications] no session bus or registered application: notifications are recorded only\n", stderr);
  return std::make_shared<RecordingNotificationBackend>();
}

}  // namespace tarvo::services
