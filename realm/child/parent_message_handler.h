// The realm process's side of the channel: what it does with each op the desktop
// process sends. Main thread only.
#pragma once

#include <memory>

#include "realm/channel/tarvo_channel.h"
#include "realm/child/tarvo_realm_process_page.h"
#include "realm/child/tarvo_realm_process_stage.h"
#include "realm/protocols/realm_process_host.h"

namespace tarvo::realm {

class ParentMessageHandler {
 public:
  ParentMessageHandler(std::shared_ptr<TarvoRealmProcessStage> stage, std::shared_ptr<TarvoRealmProcessPage> page,
                       RealmHostFactory hostFactory);

  void handleParentMessage(const TarvoChannel::Message& message, TarvoChannel::Reply reply);

  // The realm host made by the last "hello"; none before it (or without a factory).
  RealmProcessHost* host() const { return host_.get(); }

 private:
  void hello(const TarvoChannel::Message& message);
  void route(const TarvoChannel::Message& message, TarvoChannel::Reply reply);
  void layout(const TarvoChannel::Message& message);
  void capture(TarvoChannel::Reply reply);
  void presents(const TarvoChannel::Message& message, TarvoChannel::Reply reply);
  void resize(const TarvoChannel::Message& message);

  std::shared_ptr<TarvoRealmProcessStage> stage_;
  std::shared_ptr<TarvoRealmProcessPage> page_;
  RealmHostFactory hostFactory_;
  std::unique_ptr<RealmProcessHost> host_;
};

// The wire form of captured surfaces: "json" (plain values), "rects", "w", "h", "pixels".
plist::Array surfacesToWire(const std::vector<CapturedSurface>& surfaces);

}  // namespace tarvo::realm
