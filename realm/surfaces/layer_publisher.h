// Sends each commit of the realm process's layer context to the desktop process's
// layer host over the realm channel, with the descriptors of new pixel buffers.
#pragma once

#include <functional>
#include <memory>

#include "realm/channel/tarvo_channel.h"
#include "realm/layers/layer_context.h"

namespace tarvo::realm {

// A commit handler for the context that sends through whatever channel `channel`
// returns at the time (none: the commit is not sent).
std::function<void(LayerContext&)> layerPublisher(std::function<std::shared_ptr<TarvoChannel>()> channel);

}  // namespace tarvo::realm
