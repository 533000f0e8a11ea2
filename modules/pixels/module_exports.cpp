// The module's exports under the names scripts call: "a", "b" and "c". Addresses are
// offsets into the imported memory, which is the wasm32 build's only memory.
#include "pixel_rows.h"

using namespace tarvo::pixels;

extern "C" {

__attribute__((export_name("a"))) int32_t exportDiffRowSpans(const uint8_t* rowA, const uint8_t* rowB, int32_t count,
                                                             uint8_t* out) {
  return diffRowSpans(rowA, rowB, count, out);
}

__attribute__((export_name("b"))) void exportConvertRow(const uint8_t* source, uint8_t* destination, int32_t count,
                                                        int32_t mode) {
  convertRow(source, destination, count, mode);
}

__attribute__((export_name("c"))) int32_t exportPremultiplyRow(const uint8_t* source, uint8_t* destination,
                                                               int32_t count) {
  return premultiplyRow(source, destination, count);
}

}  // extern "C"
