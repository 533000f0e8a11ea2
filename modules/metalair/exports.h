// The module's exported functions. Addresses are offsets into the module's linear memory
// (32-bit in the WebAssembly build; native builds use plain pointers so tests can call them).
#pragma once

#include <cstdint>

extern "C" {

typedef std::uintptr_t AirAddress;

// An owned text in module memory; an empty text is capacity 0, address 1, length 0.
struct AirText {
  std::uint32_t capacity;
  AirAddress address;
  std::uint32_t length;
};

struct AirCompileResult {
  AirText wgsl;
  AirText metadata;
  AirText error;
  std::uint32_t code;
  std::uint8_t ok;
};

AirAddress air_alloc(std::uint32_t size);
void air_free(AirAddress address, std::uint32_t size);

AirAddress air_compile_compute(AirAddress library, std::uint32_t library_length, AirAddress name,
                               std::uint32_t name_length, std::int32_t x, std::int32_t y, std::int32_t z);
AirAddress air_compile_library(AirAddress library, std::uint32_t library_length);
AirAddress air_compile_render(AirAddress library, std::uint32_t library_length, AirAddress vertex_name,
                              std::uint32_t vertex_name_length, AirAddress fragment_name,
                              std::uint32_t fragment_name_length);
AirAddress air_describe(AirAddress library, std::uint32_t library_length);

AirAddress air_result_wgsl(AirAddress result);
std::uint32_t air_result_wgsl_len(AirAddress result);
AirAddress air_result_metadata(AirAddress result);
std::uint32_t air_result_metadata_len(AirAddress result);
AirAddress air_result_error(AirAddress result);
std::uint32_t air_result_error_len(AirAddress result);
std::uint32_t air_result_code(AirAddress result);
std::uint32_t air_result_ok(AirAddress result);
void air_result_free(AirAddress result);

}  // extern "C"
