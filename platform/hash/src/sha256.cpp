/*
 * Computes SHA-256 with GLib's GChecksum. Both public functions feed their input through the same
 * chunking helper and differ only in reading the result as raw bytes or as hex text.
 */
#include "tarvo/hash/sha256.h"

#include "app/GObjectPtr.h"

#include <glib.h>

namespace tarvo::hash {
namespace {

app::GUniquePtr<GChecksum> checksumOf(const void* bytes, std::size_t length) {
  app::GUniquePtr<GChecksum> checksum(g_checksum_new(G_CHECKSUM_SHA256));
  // GChecksum takes signed lengths; large inputs go in chunks.
  const auto* data = static_cast<const guchar*>(bytes);
  // A 2.5 GiB input goes in as 1, 1 and 0.5 GiB. A negative length would make GLib read up to a
  // terminating zero.
  constexpr std::size_t chunkLimit = std::size_t(1) << 30;
  while (length > 0) {
    const std::size_t chunk = length < chunkLimit ? length : chunkLimit;
    g_checksum_update(checksum.get(), data, static_cast<gssize>(chunk));
    data += chunk;
    length -= chunk;
  }
  return checksum;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  auto checksum = checksumOf(bytes.data(), bytes.size());
  gsize length = digest.size();
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  return digest;
}

std::string sha256Hex(const void* bytes, std::size_t length) {
  // The temporary checksum owns the returned text and lives until the std::string has copied it.
  return g_checksum_get_string(checksumOf(bytes, length).get());
}

}  // namespace tarvo::hash
