#include "pixel_rows.h"

namespace tarvo::pixels {

// Constant data, so the wasm32 build writes it into the imported memory as it instantiates.
const std::array<uint32_t, 256> reciprocalAlphaTable = makeReciprocalAlphaTable();

}  // namespace tarvo::pixels
