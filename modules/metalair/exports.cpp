/*
 * Exposes the Metal library translator as plain C functions that work on addresses and lengths.
 * The compile and describe calls view their inputs in place, run the matching translation and
 * return the address of a heap record, on success and on refusal alike. The caller reads that
 * record through the air_result_ getters and ends with one air_result_free, which also releases
 * the texts the getters pointed to.
 */
#include "exports.h"

#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "container.h"
#include "decode_module.h"
#include "lowering.h"
#include "module_heap.h"
#include "utf8.h"

namespace metalair {
namespace {

// An exclusive limit: the largest request that passes is 0x7fffffff bytes.
constexpr std::uint32_t kMaxAllocation = 0x80000000u;

// Spans are read in place; one that reaches past the end of the memory traps.
std::span<const std::uint8_t> input_span(AirAddress address, std::uint32_t length) {
  // Returns before the address is looked at, so an empty input may come with any address.
  if (length == 0) return {};
#if defined(__wasm__)
  // The sum is made in 64 bits because in 32 bits 0xfffffff0 + 0x20 would wrap to 0x10 and pass.
  // The builtin counts pages of 65536 bytes.
  if (std::uint64_t(address) + length > std::uint64_t(__builtin_wasm_memory_size(0)) * 65536u) air_trap();
#endif
  return {reinterpret_cast<const std::uint8_t*>(address), length};
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Copies the text so that the record does not depend on the outcome it came from. Capacity equals
// the length, because heap_free is later given the capacity as the block size.
AirText make_text(std::string_view text) {
  if (text.empty()) return AirText{0, 1, 0};
  void* block = heap_alloc(text.size());
  std::memcpy(block, text.data(), text.size());
  return AirText{std::uint32_t(text.size()), reinterpret_cast<AirAddress>(block), std::uint32_t(text.size())};
}

void release_text(const AirText& text) {
  // Capacity 0 marks the empty text, whose address 1 is not a heap block and must not reach
  // heap_free.
  if (text.capacity != 0) heap_free(reinterpret_cast<void*>(text.address), text.capacity);
}

// Success fills wgsl and metadata with code 0; failure fills only the error text and the code. The
// unused texts are still set to the empty form, so air_result_free can release all three without
// asking which case it was.
AirAddress make_air_result(const AirOutcome<AirTranslation>& outcome) {
  auto* record = static_cast<AirCompileResult*>(heap_alloc(sizeof(AirCompileResult)));
  if (outcome.ok()) {
    *record =
        AirCompileResult{make_text(outcome.value().wgsl), make_text(outcome.value().metadata), make_text({}), 0, 1};
  } else {
    *record =
        AirCompileResult{make_text({}), make_text({}), make_text(outcome.error().message), outcome.error().code, 0};
  }
  return reinterpret_cast<AirAddress>(record);
}

const AirCompileResult& record_at(AirAddress result) { return *reinterpret_cast<const AirCompileResult*>(result); }

// Cheap checks on the name and the dimensions come before the library is parsed, so their errors
// win when several things are wrong.
AirOutcome<AirTranslation> compile_compute(std::span<const std::uint8_t> library, std::span<const std::uint8_t> name,
                                           std::int32_t x, std::int32_t y, std::int32_t z) {
  if (!is_valid_utf8(name)) return air_error("Metal function name is not UTF-8");
  if (x < 1 || y < 1 || z < 1) {
    return air_error("Metal compute workgroup dimensions must be positive signed 32-bit integers");
  }
  auto parsed = parse_metal_library(library);
  if (!parsed.ok()) return parsed.take_error();
  const std::string_view wanted = as_text(name);
  // Points into the parsed list, so parsed has to stay alive until decoding is done.
  const AirLibraryEntry* entry = nullptr;
  for (const auto& candidate : parsed.value()) {
    // If several entries share the name, the first one is used, even when a later one is a kernel.
    if (candidate.name == wanted) {
      entry = &candidate;
      break;
    }
  }
  if (!entry) return air_error(format_message("Metal function {} is missing", {wanted}));
  if (entry->type != std::uint8_t(AirFunctionType::Kernel)) {
    return air_error(format_message("AIR function {} is not a kernel", {wanted}));
  }
  auto kernel = decode_air_module(entry->bitcode, wanted, true, "air.kernel");
  if (!kernel.ok()) return kernel.take_error();
  auto lowered = lower_air_kernel(kernel.value(), std::uint32_t(x), std::uint32_t(y), std::uint32_t(z));
  // Only the message of a lowering failure is carried over; the code is the one air_error gives,
  // not that of the lowering error.
  if (!lowered.ok()) return air_error(lowered.error().message);
  return lowered;
}

AirOutcome<AirTranslation> describe(std::span<const std::uint8_t> library) {
  auto parsed = parse_metal_library(library);
  if (!parsed.ok()) return parsed.take_error();
  auto metadata = describe_air_library(library, parsed.value());
  if (!metadata.ok()) return metadata.take_error();
  // The shader text stays empty, so the caller sees a successful result with metadata alone.
  return AirTranslation{std::string(), std::move(metadata.value())};
}

}  // namespace
}  // namespace metalair

using namespace metalair;

extern "C" {

AirAddress air_alloc(std::uint32_t size) {
  // Sizes 0 and 1 both become a block of one byte. air_free rounds the same way, so the caller can
  // hand back the size it asked for.
  const std::uint32_t n = size >= 2 ? size : 1;
  if (n >= kMaxAllocation) air_trap();
  return reinterpret_cast<AirAddress>(heap_alloc(n));
}

void air_free(AirAddress address, std::uint32_t size) {
  heap_free(reinterpret_cast<void*>(address), size >= 2 ? size : 1);
}

AirAddress air_compile_compute(AirAddress library, std::uint32_t library_length, AirAddress name,
                               std::uint32_t name_length, std::int32_t x, std::int32_t y, std::int32_t z) {
  const auto library_bytes = input_span(library, library_length);
  const auto name_bytes = input_span(name, name_length);
  return make_air_result(compile_compute(library_bytes, name_bytes, x, y, z));
}

AirAddress air_compile_library(AirAddress library, std::uint32_t library_length) {
  return make_air_result(lower_stitchable_library(input_span(library, library_length)));
}

AirAddress air_compile_render(AirAddress library, std::uint32_t library_length, AirAddress vertex_name,
                              std::uint32_t vertex_name_length, AirAddress fragment_name,
                              std::uint32_t fragment_name_length) {
  const auto library_bytes = input_span(library, library_length);
  const auto vertex = input_span(vertex_name, vertex_name_length);
  const auto fragment = input_span(fragment_name, fragment_name_length);
  // Both names are checked before either failure is reported.
  const bool vertex_ok = is_valid_utf8(vertex);
  const bool fragment_ok = is_valid_utf8(fragment);
  if (!vertex_ok || !fragment_ok) {
    return make_air_result(AirOutcome<AirTranslation>(air_error("Metal function name is not UTF-8")));
  }
  return make_air_result(lower_render_pipeline(library_bytes, as_text(vertex), as_text(fragment)));
}

AirAddress air_describe(AirAddress library, std::uint32_t library_length) {
  return make_air_result(describe(input_span(library, library_length)));
}

// The getters do not check the address, which must come from a compile or describe call and not be
// freed yet. An empty text yields address 1, so callers must go by the length.
AirAddress air_result_wgsl(AirAddress result) { return record_at(result).wgsl.address; }
std::uint32_t air_result_wgsl_len(AirAddress result) { return record_at(result).wgsl.length; }
AirAddress air_result_metadata(AirAddress result) { return record_at(result).metadata.address; }
std::uint32_t air_result_metadata_len(AirAddress result) { return record_at(result).metadata.length; }
AirAddress air_result_error(AirAddress result) { return record_at(result).error.address; }
std::uint32_t air_result_error_len(AirAddress result) { return record_at(result).error.length; }
std::uint32_t air_result_code(AirAddress result) { return record_at(result).code; }
std::uint32_t air_result_ok(AirAddress result) { return record_at(result).ok; }

void air_result_free(AirAddress result) {
  // The texts go first because their addresses are found only through the record. The size given
  // for the record matches the one make_air_result allocated.
  const AirCompileResult record = record_at(result);
  release_text(record.wgsl);
  release_text(record.metadata);
  release_text(record.error);
  heap_free(reinterpret_cast<void*>(result), sizeof(AirCompileResult));
}

}  // extern "C"
