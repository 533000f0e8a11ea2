/*
 * Forwards page calls from realms to the desktop process as channel messages. The channel pointer
 * is the only shared state, and the mutex guards just reading and replacing it, so sending and
 * waiting happen unlocked. Without a channel, calls are dropped and waiting for room succeeds at
 * once.
 */
#include "realm/child/tarvo_realm_process_page.h"

#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {

std::string jsonTextOrEmptyObject(const std::optional<nlohmann::json>& value) {
  if (!value || value->is_null()) return "{}";
  try {
    return value->dump();
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
}

void TarvoRealmProcessPage::setChannel(std::shared_ptr<TarvoChannel> channel) {
  std::lock_guard lock(mutex_);
  channel_ = std::move(channel);
}

std::shared_ptr<TarvoChannel> TarvoRealmProcessPage::channel() const {
  std::lock_guard lock(mutex_);
  return channel_;
}

void TarvoRealmProcessPage::tell(const std::optional<std::string>& session, const std::string& call,
                                 const std::optional<nlohmann::json>& args) {
  if (!session) return;
  // The local copy keeps this channel alive through the send even if another thread replaces it
  // meanwhile.
  auto channel = this->channel();
  if (!channel) return;
  channel->send({{"op", "tell"}, {"s", *session}, {"call", call}, {"args", jsonTextOrEmptyObject(args)}});
}

bool TarvoRealmProcessPage::waitForRoom(const std::function<bool()>& abandoned) {
  if (dispatch::isMainThread()) return true;
  auto channel = this->channel();
  return !channel || channel->waitForRoom(kTellBacklogBytes, abandoned);
}

void TarvoRealmProcessPage::afterPageUpdates(std::function<void()> callback) {
  auto channel = this->channel();
  if (!channel) return;
  channel->request({{"op", "after"}}, [callback = std::move(callback)](std::optional<TarvoChannel::Message> reply) {
    if (reply && callback) callback();
  });
}

}  // namespace tarvo::realm
