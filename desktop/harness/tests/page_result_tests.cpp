// Page results as a client receives them: JSON values only.

#include "tarvo/desktop/harness/host_harness_target.h"

#include "app/GObjectPtr.h"

#include <gtest/gtest.h>

namespace tarvo::harness {
namespace {

// Each script's value goes through pageResultJson. One value without a JSON form refuses the whole
// result, even when nested: `[new Map()]` expects nothing, not an array with a gap.
TEST(PageResult, OnlyValuesWithAJsonFormPass) {
  auto context = app::GObjectPtr<JSCContext>::adopt(jsc_context_new());
  struct Case {
    const char* script;
    // Empty means the value is refused, which differs from a JSON null, the expected result for
    // both `undefined` and `null`.
    std::optional<nlohmann::json> expected;
  };
  // The rows share one context, so a global set by one script would be visible to later ones.
  // Parentheses around `{...}` make it an object literal rather than a block.
  for (const Case& c : std::vector<Case>{
           {"undefined", nlohmann::json(nullptr)},
           {"null", nlohmann::json(nullptr)},
           {"true", nlohmann::json(true)},
           {"42", nlohmann::json(42)},
           {"-1.5", nlohmann::json(-1.5)},
           {"'Harness page'", nlohmann::json("Harness page")},
           {"[1, 'a', [null]]", nlohmann::json::parse(R"([1, "a", [null]])")},
           {"({a: {b: [true]}, c: 'd'})", nlohmann::json::parse(R"({"a": {"b": [true]}, "c": "d"})")},
           {"Object.assign(Object.create(null), {x: 1})", nlohmann::json::parse(R"({"x": 1})")},
           {"new Date(0)", std::nullopt},
           {"({when: new Date(0)})", std::nullopt},
           {"[new Map()]", std::nullopt},
           {"(() => 1)", std::nullopt},
           {"Infinity", std::nullopt},
           {"NaN", std::nullopt},
           {"Symbol('s')", std::nullopt},
           {"new Error('boom')", std::nullopt},
           {"(() => { const o = {}; o.self = o; return o; })()", std::nullopt},
       }) {
    // The length -1 marks the script as null-terminated.
    auto value = app::GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), c.script, -1));
    // A missing value ends the test here, before its pointer is used; a mismatch below lets the
    // remaining rows run.
    ASSERT_TRUE(value) << c.script;
    EXPECT_EQ(pageResultJson(value.get()), c.expected) << c.script;
  }
}

}  // namespace
}  // namespace tarvo::harness
