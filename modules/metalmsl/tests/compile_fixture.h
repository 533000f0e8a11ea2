// Compiles a source text through the driver and keeps what the result record says.
#pragma once

#include "msl_compile.h"

#include <string>
#include <vector>

// Turns a driver result record into plain C++ values that outlive it. compile_msl and
// compile_kernel call the driver and hand the record to read_result, which fills a Compiled and
// frees the record.
struct CompiledDiagnostic {
  int32_t severity;
  int32_t line;
  int32_t column;
  int32_t end_line;
  int32_t end_column;
  std::string message;
};

struct Compiled {
  bool ok = false;
  std::string wgsl;
  std::string metadata;
  std::string error;
  std::vector<CompiledDiagnostic> diagnostics;
};

// Takes ownership of the record, which must not be used afterwards. Texts are copied into strings
// before the free, since getter pointers such as the diagnostic message lead into the record. WGSL
// and metadata are copied by their stated lengths, not up to a terminator.
inline Compiled read_result(MslCompileResult* result) {
  Compiled out;
  out.ok = msl_result_ok(result) == 1;
  out.wgsl.assign(msl_result_wgsl(result), static_cast<size_t>(msl_result_wgsl_len(result)));
  out.metadata.assign(msl_result_mir(result), static_cast<size_t>(msl_result_mir_len(result)));
  out.error = msl_result_error(result);
  for (int32_t i = 0; i < msl_result_diagnostic_count(result); ++i)
    out.diagnostics.push_back({msl_result_diagnostic_severity(result, i), msl_result_diagnostic_line(result, i),
                               msl_result_diagnostic_column(result, i), msl_result_diagnostic_end_line(result, i),
                               msl_result_diagnostic_end_column(result, i), msl_result_diagnostic_message(result, i)});
  msl_result_free(result);
  return out;
}

inline Compiled compile_msl(const std::string& source) { return read_result(msl_compile_wasm(source.c_str(), 0)); }

inline Compiled compile_kernel(const std::string& source, int32_t x, int32_t y, int32_t z) {
  return read_result(msl_compile_compute_wasm(source.c_str(), 0, x, y, z));
}
