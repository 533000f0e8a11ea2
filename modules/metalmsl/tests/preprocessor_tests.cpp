// Macro expansion, refused directives and line preservation.
#include "msl_preprocessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Holds its own copies of the results, so a test can still read them after the C buffer has been
// freed.
struct Outcome {
  bool ok;
  std::string text;
  std::string error;
};

// Runs the C entry point once and copies its results out. The text is copied with its explicit
// length, a null text becomes an empty string, and the buffer is freed on refusal as well as on
// success.
Outcome preprocess(const std::string& source) {
  MslTextBuffer output{};
  char error[256];
  int ok = msl_preprocess(source.c_str(), &output, error);
  Outcome outcome{ok != 0, output.text ? std::string(output.text, output.length) : "", error};
  msl_buffer_free(&output);
  return outcome;
}

std::string directive_message(const char* name) {
  return std::string("preprocessor directive `#") + name +
         "` is not supported — use `[[function_constant(N)]]` for compile-time parameters or string "
         "concatenation in your build pipeline";
}

TEST(Preprocessor, ExpandsObjectLikeMacros) {
  struct Case {
    const char* source;
    const char* output;
  };
  // A definition line vanishes but its newline stays, which is why the outputs begin with "\n".
  // Expansion is a single pass: A becomes B and stops there, although B is defined by then. Only
  // whole identifiers match: in `1.0f` the suffix f is replaced, while x1f is one name and stays.
  // String and character literals are left alone, and a source cannot redefine __METAL_VERSION__,
  // which stays 320.
  const Case cases[] = {
      {"#define SCALE 2.0\nx * SCALE;\n", "\nx * 2.0;\n"},
      {"#define MAX (a)\nMAX", "\n(a)"},
      {"#define EMPTY\nEMPTY;", "\n;"},
      {"#define V 1   \t\nV+V", "\n1+1"},
      {"#include <metal_stdlib>\nusing namespace metal;\n", "#include <metal_stdlib>\nusing namespace metal;\n"},
      {"#define __METAL_VERSION__ 300\n__METAL_VERSION__", "\n320"},
      {"#define A B\n#define B 2\nA B", "\n\nB 2"},
      {"\"M_PI_F\" M_PI_F 'M' M_E_H", "\"M_PI_F\" 3.14159265358979323846 'M' 2.71828182845904523536"},
      {"\"a\\\"M_PI_F\" M_PI_F", "\"a\\\"M_PI_F\" 3.14159265358979323846"},
      {"#define f h\n1.0f x1f", "\n1.0h x1f"},
      {"M_PI_2_H M_PI_H", "1.57079632679489661923h 3.14159265358979323846"},
      {"#iffy\n#pragma once __METAL__", "#iffy\n#pragma once 1"},
      {"  #  define  SPACED  7\nSPACED", "\n7"},
      {"#define\nx", "#define\nx"},
      {"#define X 1\r\nX\r\n", "\n1\r\n"},
  };
  for (const auto& c : cases) {
    Outcome outcome = preprocess(c.source);
    ASSERT_TRUE(outcome.ok) << c.source << ": " << outcome.error;
    EXPECT_EQ(outcome.text, c.output) << c.source;
  }
}

TEST(Preprocessor, RefusesConditionalsUndefAndFunctionLikeMacros) {
  struct Case {
    const char* source;
    std::string error;
  };
  // Blanks around the # do not hide a directive, and neither does a missing final newline. The
  // parenthesis touching the name makes MAX function-like; with a space between them, as in the
  // expansion cases, it is an ordinary value.
  const Case cases[] = {
      {"#ifdef FOO\n#endif\n", directive_message("ifdef")},
      {"  #  ifdef FOO\n", directive_message("ifdef")},
      {"#if", directive_message("if")},
      {"#ifndef X\n", directive_message("ifndef")},
      {"x\n#elif 1\n", directive_message("elif")},
      {"#else\n", directive_message("else")},
      {"#endif\r\n", directive_message("endif")},
      {"#undef X\n", directive_message("undef")},
      {"#define MAX(a,b) a\n",
       "function-like macro `#define MAX(...)` is not supported — use a regular function "
       "for parameterized expansion"},
  };
  for (const auto& c : cases) {
    Outcome outcome = preprocess(c.source);
    EXPECT_FALSE(outcome.ok) << c.source;
    EXPECT_EQ(outcome.error, c.error) << c.source;
    EXPECT_TRUE(outcome.text.empty()) << c.source;
  }
}

TEST(Preprocessor, OnlyTheFirstRefusedLineIsReported) {
  // Both lines would be refused on their own, so the undef message shows that the first one wins.
  Outcome outcome = preprocess("#undef A\n#ifdef B\n");
  EXPECT_EQ(outcome.error, directive_message("undef"));
}

TEST(Preprocessor, PreservesTheLineCount) {
  const std::string source =
      "#define A 1\n#include <metal_stdlib>\n\n#define B \\\nA + B\n#pragma once\nlast line without newline";
  Outcome outcome = preprocess(source);
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(std::count(outcome.text.begin(), outcome.text.end(), '\n'), std::count(source.begin(), source.end(), '\n'));
  // A backslash does not continue a definition: B gets the backslash itself as its value, and the
  // next line is plain text in which A turns into 1 and B into that backslash.
  EXPECT_EQ(outcome.text, "\n#include <metal_stdlib>\n\n\n1 + \\\n#pragma once\nlast line without newline");
}

TEST(Preprocessor, The129thDefinitionIsIgnored) {
  // 23 predefined macros leave room for 105 definitions from the source.
  std::string source;
  for (int i = 1; i <= 106; ++i) source += "#define M" + std::to_string(i) + " " + std::to_string(i) + "\n";
  source += "M105 M106";
  Outcome outcome = preprocess(source);
  ASSERT_TRUE(outcome.ok);
  // M106 is not stored, yet its line is still removed, hence 106 newlines and the bare name at the
  // end.
  EXPECT_EQ(outcome.text, std::string(106, '\n') + "105 M106");
}

TEST(Preprocessor, CutsLongNamesAndValues) {
  std::string long_value(300, 'v');
  Outcome value = preprocess("#define LONG " + long_value + "\nLONG");
  ASSERT_TRUE(value.ok);
  // Of the 300 characters only the first 255 are kept.
  EXPECT_EQ(value.text, "\n" + std::string(255, 'v'));

  std::string name(70, 'n');
  Outcome cut = preprocess("#define " + name + " 1\n" + std::string(63, 'n'));
  ASSERT_TRUE(cut.ok);
  // The name is cut after 63 characters and the value starts right there, so the other 7 of the 70
  // letters land in front of the 1. The first n in this literal belongs to the newline escape.
  EXPECT_EQ(cut.text, "\nnnnnnnn 1");
}

TEST(Preprocessor, GrowsPastTheInitialBuffer) {
  std::string source;
  for (int i = 0; i < 500; ++i) source += "x = M_PI_F;\n";
  Outcome outcome = preprocess(source);
  ASSERT_TRUE(outcome.ok);
  // Each 12-byte line grows to 28 bytes, so 6000 bytes of source give 14000 bytes of text.
  EXPECT_EQ(outcome.text.size(), 500u * std::string("x = 3.14159265358979323846;\n").size());
}

}  // namespace
