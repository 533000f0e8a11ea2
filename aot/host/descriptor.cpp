/*
 * Maps a stored kind number to a string literal, so callers neither free the result nor check it
 * for null.
 */
#include "aot/host/descriptor.h"

namespace tarvo_aot {

const char* importKindName(std::uint32_t kind) noexcept {
  switch (static_cast<ImportKind>(kind)) {
    case ImportKind::Function: return "function";
    case ImportKind::Table: return "table";
    case ImportKind::Memory: return "memory";
    case ImportKind::Global: return "global";
  }
  return "";
}

}  // namespace tarvo_aot
