/*
 * Hands out heap blocks with an eight-byte header in front that holds the size and a live tag;
 * callers see only the address after it. The release path steps back to that header and compares
 * both fields before it frees the block.
 */
#include "module_heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace metalair {
namespace {

constexpr std::uint32_t kLiveTag = 0x41495242;  // marks a block that is handed out
constexpr std::size_t kHeaderBytes = 8;

struct Header {
  std::uint32_t size;
  std::uint32_t tag;
};
static_assert(sizeof(Header) == kHeaderBytes);

}  // namespace

void air_trap() { __builtin_trap(); }

void* heap_alloc(std::size_t n) {
  // The size has to fit the header's 32-bit field.
  if (n == 0 || n > SIZE_MAX - kHeaderBytes || n > UINT32_MAX) air_trap();
  auto* raw = static_cast<unsigned char*>(std::malloc(kHeaderBytes + n));
  if (!raw) air_trap();
  const Header header{std::uint32_t(n), kLiveTag};
  std::memcpy(raw, &header, sizeof header);
  return raw + kHeaderBytes;
}

void heap_free(void* block, std::size_t n) {
  auto* raw = static_cast<unsigned char*>(block) - kHeaderBytes;
  Header header;
  std::memcpy(&header, raw, sizeof header);
  if (header.tag != kLiveTag || header.size != n) air_trap();
  header.tag = 0;
  std::memcpy(raw, &header, sizeof header);
  std::free(raw);
}

}  // namespace metalair
