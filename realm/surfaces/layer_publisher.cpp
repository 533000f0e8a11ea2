#include "realm/surfaces/layer_publisher.h"

#include <cstdio>

#include "realm/surfaces/layer_commit.h"

namespace tarvo::realm {

std::function<void(LayerContext&)> layerPublisher(std::function<std::shared_ptr<TarvoChannel>()> channel) {
  auto writer = std::make_shared<LayerCommitWriter>();
  auto showing = std::make_shared<bool>(false);
  return [writer, showing, channel = std::move(channel)](LayerContext& context) {
    auto target = channel ? channel() : nullptr;
    if (!target || !context.layer()) return;
    // An empty tree is sent once, to clear what the host showed; before the first
    // surface there is nothing to send.
    const bool empty = context.layer()->sublayers().empty();
    if (empty && !*showing) return;
    *showing = !empty;
    LayerCommit commit = writer->write(context.contextId(), *context.layer());
    if (!target->send(commit.message, commit.descriptors)) {
      std::fprintf(stderr, "[realm process] layer commit not sent (%zu buffers)\n", commit.descriptors.size());
      writer->reset();  // the next commit sends every buffer again
    }
  };
}

}  // namespace tarvo::realm
