// Calls the translation exports natively the way a script does and reads the result record.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exports.h"

namespace metalair::testing {

// Owns copies of all the texts, so it stays valid after the native result record has been freed.
struct Translation {
  bool ok = false;
  std::string wgsl;
  std::string metadata;
  std::string error;
  std::uint32_t code = 0;
};

// A file that cannot be opened gives an empty vector and no error here.
inline std::vector<std::uint8_t> read_fixture_file(const std::string& file) {
  std::ifstream in(std::string(METALAIR_FIXTURE_DIR) + "/" + file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes over the result: it is freed here, so the caller must not use the address again.
inline Translation take_result(AirAddress result) {
  auto text = [](AirAddress address, std::uint32_t length) {
    // With a length of zero the address is not read at all.
    return length ? std::string(reinterpret_cast<const char*>(address), length) : std::string();
  };
  // The initializers follow the field order of Translation, and each text is copied before the
  // record is freed below.
  Translation out{air_result_ok(result) == 1, text(air_result_wgsl(result), air_result_wgsl_len(result)),
                  text(air_result_metadata(result), air_result_metadata_len(result)),
                  text(air_result_error(result), air_result_error_len(result)), air_result_code(result)};
  air_result_free(result);
  return out;
}

// Only borrows the bytes, so the vector has to outlive the call that receives the address.
inline AirAddress address_of(const std::vector<std::uint8_t>& bytes) {
  return reinterpret_cast<AirAddress>(bytes.data());
}

inline Translation compile_compute(const std::vector<std::uint8_t>& library, const std::string& name, std::int32_t x,
                                   std::int32_t y, std::int32_t z) {
  // The name goes over as address and length, so no terminator is needed; x, y and z are passed on
  // unchanged.
  return take_result(air_compile_compute(address_of(library), std::uint32_t(library.size()),
                                         reinterpret_cast<AirAddress>(name.data()), std::uint32_t(name.size()), x, y,
                                         z));
}

inline Translation compile_library(const std::vector<std::uint8_t>& library) {
  return take_result(air_compile_library(address_of(library), std::uint32_t(library.size())));
}

inline Translation compile_render(const std::vector<std::uint8_t>& library, const std::string& vertex,
                                  const std::string& fragment) {
  // Each entry point travels as its own address and length pair, vertex before fragment.
  return take_result(air_compile_render(address_of(library), std::uint32_t(library.size()),
                                        reinterpret_cast<AirAddress>(vertex.data()), std::uint32_t(vertex.size()),
                                        reinterpret_cast<AirAddress>(fragment.data()), std::uint32_t(fragment.size())));
}

inline Translation describe(const std::vector<std::uint8_t>& library) {
  return take_result(air_describe(address_of(library), std::uint32_t(library.size())));
}

}  // namespace metalair::testing
