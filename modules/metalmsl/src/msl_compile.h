// The compile driver and its result record: every outcome of a compile is a
// record with ok 0 or 1, the WGSL and metadata texts or an error text and up
// to 32 diagnostics. The exported getters read it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t kMslMaxDiagnostics = 32;

struct MslDiagnostic {
  int32_t severity;
  int32_t line;
  int32_t column;
  int32_t end_line;
  int32_t end_column;
  const char* message;  // always this slot's own text
  char text[256];
};

struct MslCompileResult {
  char* wgsl;
  int32_t wgsl_len;
  char* metadata;
  int32_t metadata_len;
  int32_t ok;
  char error[256];
  int32_t diagnostic_count;
  MslDiagnostic diagnostics[kMslMaxDiagnostics];
};

#if defined(__wasm32__)
// The record is read by scripts at these offsets.
static_assert(offsetof(MslCompileResult, wgsl_len) == 4);
static_assert(offsetof(MslCompileResult, metadata) == 8);
static_assert(offsetof(MslCompileResult, metadata_len) == 12);
static_assert(offsetof(MslCompileResult, ok) == 16);
static_assert(offsetof(MslCompileResult, error) == 20);
static_assert(offsetof(MslCompileResult, diagnostic_count) == 276);
static_assert(offsetof(MslCompileResult, diagnostics) == 280);
static_assert(sizeof(MslDiagnostic) == 280);
static_assert(offsetof(MslDiagnostic, message) == 20);
static_assert(offsetof(MslDiagnostic, text) == 24);
static_assert(sizeof(MslCompileResult) == 9240);
#endif

struct MslComputeSize {
  int32_t x, y, z;
};

// Checks a WGSL text with every validation check and optional capability.
// Returns 1 when it is valid; otherwise writes a report (NUL-terminated, cut
// to `capacity`) and returns 0. Served by the host: natively by the Dawn
// validator library, in the module by its one validation import.
#if defined(__wasm32__)
__attribute__((import_module("env"), import_name("tarvo_validate_wgsl")))
#endif
extern "C" int32_t
tarvo_validate_wgsl(const char* text, int32_t length, char* report, int32_t capacity);

MslCompileResult* msl_compile_source(const char* source, const MslComputeSize* compute);

// The WGSL of one compile may be at most this long: a fixed allowance for the support functions
// and the sampling emulation plus a fixed multiple of the source. Growth beyond it means an
// operand is printed over and over; the compile is refused instead of exhausting memory.
constexpr int32_t kMslWgslBaseBytes = 1 << 20;
constexpr int32_t kMslWgslBytesPerSourceByte = 64;
int32_t msl_wgsl_size_limit(size_t source_length);
void msl_add_diagnostic(MslCompileResult* result, const char* message, int32_t line, int32_t column);

extern "C" {
MslCompileResult* msl_compile_wasm(const char* source, int32_t ignored);
MslCompileResult* msl_compile_compute_wasm(const char* source, int32_t ignored, int32_t x, int32_t y, int32_t z);
int32_t msl_result_ok(const MslCompileResult* result);
const char* msl_result_wgsl(const MslCompileResult* result);
int32_t msl_result_wgsl_len(const MslCompileResult* result);
const char* msl_result_mir(const MslCompileResult* result);
int32_t msl_result_mir_len(const MslCompileResult* result);
const char* msl_result_error(const MslCompileResult* result);
void msl_result_free(MslCompileResult* result);
int32_t msl_result_diagnostic_count(const MslCompileResult* result);
int32_t msl_result_diagnostic_severity(const MslCompileResult* result, int32_t index);
int32_t msl_result_diagnostic_line(const MslCompileResult* result, int32_t index);
int32_t msl_result_diagnostic_column(const MslCompileResult* result, int32_t index);
int32_t msl_result_diagnostic_end_line(const MslCompileResult* result, int32_t index);
int32_t msl_result_diagnostic_end_column(const MslCompileResult* result, int32_t index);
const char* msl_result_diagnostic_message(const MslCompileResult* result, int32_t index);
}
