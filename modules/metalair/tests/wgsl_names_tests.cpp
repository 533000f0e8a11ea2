// Names the AIR translator gives its declarations: a name WGSL keeps or predeclares gets a
// suffix, since `var<uniform> uniform` or a local `match` does not validate.
#include "wgsl/wgsl_names.h"

#include <gtest/gtest.h>

namespace {

TEST(WgslNames, ClaimsAvoidWordsWgslKeepsOrPredeclares) {
  const struct {
    const char* desired;
    const char* given;
  } cases[] = {
      {"uniform", "uniform_1"}, {"match", "match_1"},     {"storage", "storage_1"}, {"read_write", "read_write_1"},
      {"sample", "sample_1"},   {"vec4f", "vec4f_1"},     {"select", "select_1"},   {"filter", "filter_1"},
      {"colors", "colors"},     {"uniforms", "uniforms"},
  };
  for (const auto& c : cases) {
    metalair::wgsl::Namespace names;
    EXPECT_EQ(names.claim(c.desired), c.given) << c.desired;
  }
}

}  // namespace
