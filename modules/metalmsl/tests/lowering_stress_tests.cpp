// Large bodies lower with bounded recursion and bounded arena use.
#include "lower_fixture.h"

#include <gtest/gtest.h>

namespace {

TEST(LoweringStress, TenThousandExpressionsInOneFunction) {
  constexpr int kStatements = 10000;
  std::string body;
  for (int i = 0; i < kStatements; ++i) body += (i % 2 == 0) ? "x = x + 1.0;\n" : "v += x;\n";
  // One deeply nested expression beside the long list.
  std::string nested = "x";
  for (int i = 0; i < 40; ++i) nested = "-(" + nested + ")";
  body += "x = " + nested + ";\n";
  LoweredSource lowered("void f(float x, float4 v) {\n" + body + "}");
  ASSERT_TRUE(lowered.parse_errors().empty()) << lowered.parse_errors()[0].message;
  ASSERT_TRUE(lowered.ok()) << lowered.errors()[0];
  const MslProgram& program = lowered.program();
  EXPECT_EQ(lowered.function("f")->body.count, static_cast<uint32_t>(kStatements + 1));
  // Recursion follows the tree's height only, never the number of statements.
  EXPECT_GE(program.lowering_depth_peak, 40);
  EXPECT_LE(program.lowering_depth_peak, kMslMaxNestingDepth + 4);
  EXPECT_EQ(program.lowering_depth, 0);
  // Records are packed into 64-KiB blocks: at most about one kilobyte per statement.
  EXPECT_LE(static_cast<int64_t>(msl_mir_block_count(&program)) * kMslMirBlockCapacity,
            static_cast<int64_t>(kStatements) * 1024);
  EXPECT_EQ(dump_stmt(lowered.function("f")->body.first), "(expr (= x:float (+ x:float 1:float):float):float)");
}

TEST(LoweringStress, OversizedTablesStaySilentOrReportOnce) {
  std::string source;
  for (int i = 0; i < 130; ++i) source += "float f" + std::to_string(i) + "() { return 0.0; }\n";
  LoweredSource lowered(source);
  EXPECT_EQ(lowered.program().function_count, kMslMaxFunctions);
  std::vector<std::string> errors = lowered.errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "function count exceeds compiler limit");
}

}  // namespace
