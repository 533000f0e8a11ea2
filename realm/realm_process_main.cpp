#include "realm_process_main.h"

#include <unistd.h>

#include <memory>

#include "js/EngineMainThread.h"
#include "realm/channel/tarvo_channel.h"
#include "realm/child/parent_message_handler.h"
#include "realm/host/tarvo_realm_host.h"
#include "realm/surfaces/layer_publisher.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo {

// The realm process: no window or menu of its own (there is no dock here to keep it
// out of); a layer context whose root the desktop shows; the channel on descriptor 3.
// It lives exactly as long as its channel.
int realmProcessMain() {
  using namespace realm;
  // Without a web view nothing else sets up the engine's main run loop, and a realm's first full
  // collection would dereference it. This thread lives as long as the process and runs the
  // default main loop (the program's entry has done this already; tests may enter here directly).
  js::makeThisTheEngineMainThread();
  auto stage = std::make_shared<TarvoRealmProcessStage>();
  auto page = std::make_shared<TarvoRealmProcessPage>();
  // The realm host of this program, unless the caller installed another.
  if (!realmHostFactory()) installRealmHostFactory(defaultRealmExtensions());
  auto handler = std::make_shared<ParentMessageHandler>(stage, page, realmHostFactory());

  auto channel = TarvoChannel::create(
      3,
      // Weakly: the page proxy holds the channel, and this function keeps the handler.
      [weak = std::weak_ptr(handler)](const TarvoChannel::Message& message, TarvoChannel::Reply reply) {
        if (auto handler = weak.lock()) handler->handleParentMessage(message, std::move(reply));
      },
      // The desktop closed its end, exited or crashed: leave at once, cleaning up
      // nothing (realm threads may be mid-task).
      [] { _exit(0); });
  page->setChannel(channel);
  // Every commit of the layer context goes to the desktop's layer host.
  stage->context().setCommitHandler(layerPublisher([weak = std::weak_ptr(page)] {
    auto owner = weak.lock();
    return owner ? owner->channel() : nullptr;
  }));

  // Until the desktop closes the channel, which exits the process.
  dispatch::runMainForever();
}

}  // namespace tarvo
