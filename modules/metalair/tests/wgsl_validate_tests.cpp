// The validator stops modules WGSL would reject, with a one-line reason, before anything is
// written; finish_shader_module puts the lowering's prefixes in front.
#include <gtest/gtest.h>

#include "wgsl/wgsl_validate.h"
#include "wgsl_cases.h"

namespace metalair {
namespace {

namespace w = wgsl;

// One row of the rejection table. The label also becomes part of the test's name, and the reason
// need only occur somewhere in the validator's message.
struct RejectCase {
  const char* label;
  std::function<w::Module()> build;
  // True in the rows that break math_module in another way, so that its half packing is not
  // reported instead.
  bool float16_in_float32;
  const char* reason;
};

// Each call builds a new module, so a row can damage its own without touching another.
w::Module compute() { return testing::compute_module("main", {"a", "b", "u", "tex", "smp"}, "gid"); }

// The reference points into m, so it holds only while m lives and its entry_points vector is not
// reallocated.
w::Function& entry(w::Module& m) { return m.entry_points[0].function; }

class Rejected : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Rejected, WithItsReason) {
  w::Capabilities capabilities;
  capabilities.float16_in_float32 = GetParam().float16_in_float32;
  const w::Module module = GetParam().build();
  const auto failure = w::validate_module(module, capabilities);
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find(GetParam().reason), std::string::npos) << *failure;
  // The same module goes through the finishing step, whose message must be the prefix followed by
  // exactly the reason the direct call gave.
  auto finished = finish_shader_module(module, capabilities, kInvalidWgslPrefix, kWgslOutputPrefix);
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error().message, std::string(kInvalidWgslPrefix) + *failure);
}

// Each row after the first takes a module that passes unaltered in AcceptsEveryConstructModule and
// breaks one rule in it; the first leaves the module whole and withholds the capability.
INSTANTIATE_TEST_SUITE_P(
    Table, Rejected,
    ::testing::Values(RejectCase{"packing without the capability", testing::math_module, false, "float16-in-float32"},
                      RejectCase{"implicit sampling in compute",
                                 [] {
                                   auto m = compute();
                                   for (auto& e : entry(m).expressions) {
                                     if (auto* s = std::get_if<w::expr::ImageSample>(&e)) s->level.reset();
                                   }
                                   return m;
                                 },
                                 false, "only allowed in the fragment stage"},
                      RejectCase{
                          "implicit sampling under a non-uniform switch",
                          [] {
                            auto m = testing::fragment_switch_module();
                            auto& body = entry(m).body;
                            // Move the sample's emit into the default case, which the position selects.
                            auto emit = body[1];
                            body.erase(body.begin() + 1);
                            // The switch is the last statement and cases[2] is its default. The
                            // emit goes in front of the return there, which still uses the sample.
                            std::get<w::stmt::Switch>(body.back().kind)
                                .cases[2]
                                .body.insert(std::get<w::stmt::Switch>(body.back().kind).cases[2].body.begin(), emit);
                            // Case 0 also returned the sample, which is no longer emitted on its
                            // path. It gets a zero colour of its own, so that uniformity remains
                            // the only rule broken. Type 4 is vec4f, the fifth that Types
                            // registers.
                            auto zero = entry(m).append(testing::f32(0.0f));
                            auto colour = entry(m).append(w::expr::Compose{4, {zero, zero, zero, zero}});
                            std::get<w::stmt::Switch>(body.back().kind).cases[0].body = {
                                w::Statement{w::stmt::Emit{colour, colour + 1}}, w::Statement{w::stmt::Return{colour}}};
                            return m;
                          },
                          false, "uniform control flow"},
                      RejectCase{"store into read-only storage",
                                 [] {
                                   auto m = compute();
                                   // Global 1 is the buffer the module stores to; the store itself
                                   // is left in place.
                                   m.globals[1].access = w::StorageAccess::Read;
                                   return m;
                                 },
                                 false, "store target is not writable storage"},
                      RejectCase{"binding used twice",
                                 [] {
                                   auto m = compute();
                                   // Moves the sampler from binding 4 onto the texture's, in the
                                   // same group 0.
                                   m.globals[4].binding = 3;
                                   return m;
                                 },
                                 false, "binding (0, 3) is already used"},
                      RejectCase{"use before emit",
                                 [] {
                                   auto m = compute();
                                   // The first statement emits the index, which the access to the
                                   // f32 buffer then uses without it having been evaluated.
                                   entry(m).body.erase(entry(m).body.begin());
                                   return m;
                                 },
                                 false, "used before it is emitted"},
                      RejectCase{"emitted twice",
                                 [] {
                                   auto m = compute();
                                   entry(m).body.insert(entry(m).body.begin() + 1, entry(m).body.front());
                                   return m;
                                 },
                                 false, "emitted twice"},
                      RejectCase{"two defaults",
                                 [] {
                                   auto m = testing::fragment_switch_module();
                                   auto& s = std::get<w::stmt::Switch>(entry(m).body.back().kind);
                                   // A case without a value is a default, so together with the
                                   // existing one the switch now has two.
                                   s.cases[0].value.reset();
                                   return m;
                                 },
                                 false, "exactly one default"},
                      RejectCase{"result of the wrong type",
                                 [] {
                                   auto m = testing::vertex_module();
                                   auto& body = entry(m).body;
                                   std::get<w::stmt::Return>(body.back().kind).value = 1;  // the f32 conversion
                                   return m;
                                 },
                                 false, "returned value type differs"},
                      RejectCase{"missing return",
                                 [] {
                                   auto m = testing::math_module();
                                   // round_away declares an f32 result, and its only return is the
                                   // last statement.
                                   m.functions[0].body.pop_back();
                                   return m;
                                 },
                                 true, "missing return"},
                      RejectCase{"array stride",
                                 [] {
                                   auto m = compute();
                                   // Type 6 is the f32 array. Its element has size 4 and alignment
                                   // 4, so the matching stride is 4.
                                   std::get<w::type::RuntimeArray>(m.types[6]).stride = 8;
                                   return m;
                                 },
                                 false, "array stride 8 differs"},
                      RejectCase{"compute workgroup size zero",
                                 [] {
                                   auto m = compute();
                                   // One zero extent is enough: the size becomes (8, 4, 0).
                                   m.entry_points[0].workgroup_size[2] = 0;
                                   return m;
                                 },
                                 false, "workgroup size must be at least 1"},
                      RejectCase{"infinite literal",
                                 [] {
                                   auto m = testing::math_module();
                                   // The bits are positive infinity. No expression refers to this
                                   // literal, so the check has to cover the whole expression list
                                   // and not just what is used.
                                   m.functions[0].expressions.push_back(w::expr::Literal{w::Scalar::F32, 0x7F800000u});
                                   return m;
                                 },
                                 true, "not finite"}),
    [](const auto& info) {
      // GoogleTest wants only letters, digits and underscores here, so "use before emit" becomes
      // use_before_emit. Labels must stay distinct after the replacement. The cast is needed
      // because isalnum is undefined for negative char values.
      std::string name = info.param.label;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Shows that the unaltered modules pass, so that a rejection above comes from the row's own
// change. The capability is on for all four because math_module packs halves.
TEST(Validator, AcceptsEveryConstructModule) {
  w::Capabilities capabilities;
  capabilities.float16_in_float32 = true;
  for (const auto& module :
       {compute(), testing::fragment_switch_module(), testing::vertex_module(), testing::math_module()}) {
    const auto failure = w::validate_module(module, capabilities);
    EXPECT_FALSE(failure.has_value()) << *failure;
  }
}

}  // namespace
}  // namespace metalair
