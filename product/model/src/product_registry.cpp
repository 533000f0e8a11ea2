/*
 * Holds the registry shared by the whole process and the sign-in watch in it, which lasts until it
 * is stopped or another start replaces it.
 */
#include "product_registry.h"

namespace tarvo {

ProductRegistry& ProductRegistry::shared() {
  static ProductRegistry registry;
  return registry;
}

bool startSignInWatch(ProductRegistry& registry, SignInWatch::Broadcast broadcast) {
  registry.signInWatch = SignInWatch::start(std::move(broadcast));
  return registry.signInWatch != nullptr;
}

void stopSignInWatch(ProductRegistry& registry) { registry.signInWatch.reset(); }

}  // namespace tarvo
