// The module's validation import, served natively: the WGSL text and the
// report buffer are read from and written to the instance's memory, and the
// text is checked by the Dawn validator.
#pragma once

#include <cstdint>

namespace tarvo::metalmsl {

// The checks behind the import, on one instance's memory: 1 when the text is
// valid; otherwise 0 with a NUL-terminated report of at most capacity - 1 bytes
// (cut on a character boundary). A range outside the memory is reported, never
// read.
int32_t validateInMemory(uint8_t* memory, uint64_t memorySize, uint32_t text, uint32_t length, uint32_t report,
                         uint32_t capacity);

}  // namespace tarvo::metalmsl
