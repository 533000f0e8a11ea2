/*
 * Ties one instantiation to a provider's bind, check and release hooks, each of which may be
 * empty.
 */
#include "aot/host/provider_binding.h"

namespace tarvo_aot {

void* ProviderBinding::bind(const NativeImportProvider& provider, JSGlobalContextRef context) {
  // Later calls ignore their arguments: even a different provider gets the first one's binding.
  if (provider_ == nullptr) {
    provider_ = &provider;
    binding_ = provider.bind ? provider.bind(context) : nullptr;
  }
  return binding_;
}

void ProviderBinding::check(const HostExportView& exports) const {
  if (binding_ != nullptr && provider_->check) provider_->check(binding_, exports);
}

void ProviderBinding::release() {
  if (released_ || binding_ == nullptr) return;
  // Set before the hook runs, so a nested release returns at once.
  released_ = true;
  if (provider_->release) provider_->release(binding_);
}

}  // namespace tarvo_aot
