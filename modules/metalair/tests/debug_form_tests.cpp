/*
 * Pins the exact text debug_form gives for types, values, instructions, argument kinds, stage
 * outputs and function declarations, and the escaping done by debug_text. Both tests walk a table
 * of pairs and compare whole strings, so a changed space or field name fails. The decoder tests
 * compare their results in this form too.
 */
#include <gtest/gtest.h>

#include "debug_form.h"

namespace metalair {
namespace {

TEST(DebugForm, RendersModelValues) {
  using namespace std::string_literals;
  // The wrapping model type selects the form: Int is Int(32) as a type but has named fields as a
  // value. An absent optional prints as None, a present one as Some(64).
  const std::vector<std::pair<std::string, std::string>> cases{
      {debug_form(AirType(air_type::Void{})), "Void"},
      {debug_form(AirType(air_type::Int{32})), "Int(32)"},
      {debug_form(AirType(air_type::Vector{5, 4})), "Vector { element: 5, width: 4 }"},
      {debug_form(AirType(air_type::Opaque{"struct._sampler_t"})), "Opaque(\"struct._sampler_t\")"},
      {debug_form(AirType(air_type::Func{0, {}})), "Func { ret: 0, params: [] }"},
      {debug_form(AirValue(air_value::Int{3, -1})), "Int { ty: 3, value: -1 }"},
      {debug_form(AirInst(air_inst::Binary{0, 7, 9})), "Binary { opcode: 0, lhs: 7, rhs: 9 }"},
      {debug_form(AirInst(air_inst::Call{4, 12, {1, 2}})), "Call { callee: 4, ty: 12, args: [1, 2] }"},
      {debug_form(AirInst(air_inst::Label{3})), "Label(3)"},
      {debug_form(AirInst(air_inst::Ret{})), "Ret"},
      {debug_form(AirInst(air_inst::Switch{1, 2, 3, {{4, 5}}})),
       "Switch { ty: 1, value: 2, default: 3, cases: [(4, 5)] }"},
      {debug_form(AirArgKind(air_arg_kind::Buffer{0, "read", std::nullopt})),
       "Buffer { location: 0, access: \"read\", size: None }"},
      {debug_form(AirArgKind(air_arg_kind::Buffer{1, "read_write", 64})),
       "Buffer { location: 1, access: \"read_write\", size: Some(64) }"},
      {debug_form(AirStageOutput(air_stage_output::RenderTarget{2, "float4"})),
       "RenderTarget { index: 2, type_name: \"float4\" }"},
      {debug_form(AirFunctionDecl{"f", 1, true}), "AirFunctionDecl { name: \"f\", ty: 1, declaration: true }"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(DebugForm, EscapesText) {
  // Escapes go by code point, not by byte: C2 85 is U+0085, a control character, and prints as one
  // escape, while printable text beyond ASCII passes through. The row with an inner NUL needs its
  // length, or the string would end at x.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain", "\"plain\""},
      {"a\\b\"c", "\"a\\\\b\\\"c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("x\0y", 3), "\"x\\0y\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"\xC2\x85", "\"\\u{85}\""},
      {"\xC3\xA9\xEF\xBF\xBD", "\"\xC3\xA9\xEF\xBF\xBD\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(debug_text(text), expected);
}

}  // namespace
}  // namespace metalair
