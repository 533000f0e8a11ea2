// Test helper: compiles a Metal source file and prints the WGSL, or with
// --metadata the metadata document, or the error and diagnostics.
#include "msl_compile.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// Compiles the file named on the command line and writes the outcome to standard output, exiting
// with 0 on success, 1 on a failed compile and 2 on a missing argument.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "[msl tool] usage: msl_compile_tool FILE [--metadata|--kernel X Y Z]\n");
    return 2;
  }
  std::ifstream file(argv[1]);
  std::stringstream text;
  text << file.rdbuf();
  std::string source = text.str();
  bool metadata = argc > 2 && std::strcmp(argv[2], "--metadata") == 0;
  // The argc test comes first, so argv[3] to argv[5] are read only when all three sizes were
  // given.
  MslCompileResult* result =
      argc > 5 && std::strcmp(argv[2], "--kernel") == 0
          ? msl_compile_compute_wasm(source.c_str(), 0, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]))
          : msl_compile_wasm(source.c_str(), 0);
  int status = 0;
  if (msl_result_ok(result)) {
    std::fputs(metadata ? msl_result_mir(result) : msl_result_wgsl(result), stdout);
  } else {
    std::fprintf(stdout, "error: %s\n", msl_result_error(result));
    for (int32_t i = 0; i < msl_result_diagnostic_count(result); ++i)
      std::fprintf(stdout, "  %d:%d %s\n", msl_result_diagnostic_line(result, i),
                   msl_result_diagnostic_column(result, i), msl_result_diagnostic_message(result, i));
    status = 1;
  }
  // The accessors above read from the result, so it is released after the last of them has run.
  msl_result_free(result);
  return status;
}
