// Metal written by a real tool: SPIRV-Cross output for GLSL compute, vertex
// and fragment shaders. Every compile ends in a record (no trap) with at most
// 32 diagnostics, and whatever compiles is accepted by Dawn.
#include "compile_fixture.h"
#include "dawn_wgsl_validator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

TEST(SpirvCrossCorpus, EveryShaderEndsInARecordAndCompiledOnesValidate) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(METALMSL_CORPUS))
    if (entry.path().extension() == ".metal") files.push_back(entry.path());
  ASSERT_GE(files.size(), 20u);
  std::sort(files.begin(), files.end());
  size_t compiled_count = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file);
    std::stringstream source;
    source << in.rdbuf();
    Compiled compiled = compile_msl(source.str());
    EXPECT_LE(compiled.diagnostics.size(), 32u);
    if (!compiled.ok) {
      EXPECT_FALSE(compiled.error.empty());
      EXPECT_GE(compiled.diagnostics.size(), 1u);
      std::printf("[corpus] %s: %s\n", file.filename().c_str(), compiled.error.c_str());
      continue;
    }
    ++compiled_count;
    auto outcome = tarvo::metalmsl::validateWgsl(compiled.wgsl);
    EXPECT_TRUE(outcome.valid) << outcome.report;
  }
  std::printf("[corpus] %zu of %zu compiled\n", compiled_count, files.size());
}

}  // namespace
