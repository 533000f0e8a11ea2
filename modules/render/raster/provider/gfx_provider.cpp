#include "gfx_provider.h"

#include <memory>
#include <mutex>

namespace tarvo::render::raster {

void registerGfxProvider(std::vector<tarvo_aot::NativeImportEntry> entries) {
  static std::once_flag once;
  // Providers live for the whole process; the module host keeps pointers to this one.
  static tarvo_aot::NativeImportProvider provider;
  std::call_once(once, [&entries] {
    provider.entries = std::move(entries);
    provider.claimedPrefixes = {"gfx_"};
    provider.bind = [](JSGlobalContextRef) -> void* { return std::make_unique<GfxBinding>().release(); };
    provider.check = [](void* binding, const tarvo_aot::HostExportView& view) {
      static_cast<GfxBinding*>(binding)->memory = view.memory;
    };
    provider.release = [](void* binding) { std::unique_ptr<GfxBinding> owned(static_cast<GfxBinding*>(binding)); };
    tarvo_aot::registerNativeImportProvider(provider);
  });
}

}  // namespace tarvo::render::raster
