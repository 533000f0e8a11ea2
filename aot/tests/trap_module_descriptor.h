#pragma once

#include "aot/host/descriptor.h"

// The test module's descriptor, written by hand the way the module generator
// writes one: it registers itself before main.
namespace tarvo_aot::testing {

const AotModuleDescriptor& trapModuleDescriptor();

// Host name of the module's one import, "env"."host_add" ("ii:i").
inline constexpr char kHostAddName[] = "_tarvo_test_host_add";

}  // namespace tarvo_aot::testing
