// The page as realms in the realm process see it: a proxy that sends their calls to
// the desktop process over the channel.
#pragma once

#include <memory>
#include <mutex>

#include "realm/channel/tarvo_channel.h"
#include "realm/protocols/tarvo_realm_page.h"

namespace tarvo::realm {

class TarvoRealmProcessPage final : public TarvoRealmPage {
 public:
  void setChannel(std::shared_ptr<TarvoChannel> channel);
  std::shared_ptr<TarvoChannel> channel() const;

  // Sends "tell"; any thread. Dropped without a session.
  void tell(const std::optional<std::string>& session, const std::string& call,
            const std::optional<nlohmann::json>& args) override;
  // Waits while the channel holds more than kTellBacklogBytes unwritten (the desktop holds
  // its reading while the page is behind). Not on the main thread, which answers the desktop's
  // requests and must never wait on it: there it returns at once.
  bool waitForRoom(const std::function<bool()>& abandoned) override;
  static constexpr size_t kTellBacklogBytes = size_t(8) << 20;
  // Asks the desktop for "after"; the callback runs on its reply, never if the channel
  // ends first. Main thread.
  void afterPageUpdates(std::function<void()> callback) override;
  // Nothing to do in the realm process.
  void realmsLost() override {}

 private:
  mutable std::mutex mutex_;  // realm threads read the channel while telling
  std::shared_ptr<TarvoChannel> channel_;
};

// Compact JSON text of `value`; absent or null is "{}", and so is a value that cannot
// be written (text that is not UTF-8).
std::string jsonTextOrEmptyObject(const std::optional<nlohmann::json>& value);

}  // namespace tarvo::realm
