#include "aot/host/module_hash.h"

#include "app/GObjectPtr.h"

#include <glib.h>

#include <memory>

namespace tarvo_aot {

std::string sha256ModuleHash(const void* bytes, std::size_t length) {
  tarvo::app::GUniquePtr<GChecksum> checksum(g_checksum_new(G_CHECKSUM_SHA256));
  // GChecksum takes signed lengths; feed large inputs in chunks.
  const auto* data = static_cast<const guchar*>(bytes);
  constexpr std::size_t kChunk = 1u << 30;
  while (length > 0) {
    const std::size_t chunk = length < kChunk ? length : kChunk;
    g_checksum_update(checksum.get(), data, static_cast<gssize>(chunk));
    data += chunk;
    length -= chunk;
  }
  // GLib writes lower-case hexadecimal digits, high nibble first.
  return g_checksum_get_string(checksum.get());
}

}  // namespace tarvo_aot
