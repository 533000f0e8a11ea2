#pragma once

#include "aot/host/native_imports.h"

namespace tarvo_aot {

// The tie between one instantiation and the native-import provider that serves
// it: the provider is bound at most once, told the instance's exports, and its
// binding released exactly once, when this object goes away.
class ProviderBinding {
 public:
  ProviderBinding() = default;
  ~ProviderBinding() { release(); }
  ProviderBinding(const ProviderBinding&) = delete;
  ProviderBinding& operator=(const ProviderBinding&) = delete;

  // For an import that resolved to provider: on the first call records the
  // provider and calls its bind hook (a null result is kept and not retried).
  // Returns the binding, which is null when the provider does not serve context.
  void* bind(const NativeImportProvider& provider, JSGlobalContextRef context);

  const NativeImportProvider* provider() const { return provider_; }
  void* binding() const { return binding_; }

  // Hands the bound provider the instance's exports (nothing when unbound).
  void check(const HostExportView& exports) const;

  // Runs the release hook once for a non-null binding; later calls do nothing.
  void release();

 private:
  const NativeImportProvider* provider_ = nullptr;
  void* binding_ = nullptr;
  bool released_ = false;
};

}  // namespace tarvo_aot
