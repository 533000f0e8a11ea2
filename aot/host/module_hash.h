#pragma once

#include <cstddef>
#include <string>

namespace tarvo_aot {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits: a module's identity.
std::string sha256ModuleHash(const void* bytes, std::size_t length);

}  // namespace tarvo_aot
