/*
 * Computes a module's identity text by handing its bytes to the SHA-256 helper.
 */
#include "aot/host/module_hash.h"

#include "tarvo/hash/sha256.h"

namespace tarvo_aot {

std::string sha256ModuleHash(const void* bytes, std::size_t length) { return tarvo::hash::sha256Hex(bytes, length); }

}  // namespace tarvo_aot
