// Exceptions crossing between script and native code, in both directions.
#include "js/Error.h"
#include "js/GlobalContext.h"
#include "js/NativeFunction.h"
#include "js/Value.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace tarvo::js {
namespace {

// One script that throws and what native code should then read from the exception. PrintTo makes
// GoogleTest show the label in place of the raw bytes of the struct.
struct ScriptThrowCase {
  const char* label;
  friend void PrintTo(const ScriptThrowCase& c, std::ostream* os) { *os << c.label; }
  const char* script;
  const char* name;
  const char* message;
  int line;  // 0: not checked
};

class ScriptThrows : public ::testing::TestWithParam<ScriptThrowCase> {};

TEST_P(ScriptThrows, ReachNativeCodeWithTheirMessage) {
  const ScriptThrowCase& c = GetParam();
  GlobalContext context;
  // The 10 is the line number given to the script's first line, so a throw on its second line is
  // expected at 11.
  Completion result = context.evaluate(c.script, "test://errors.js", 10);
  ASSERT_FALSE(result.ok());
  // Reading through the exception is valid only because the assertion above has ended the test for
  // a completed script.
  const ScriptException& exception = *result.exception;
  EXPECT_EQ(exception.name, c.name);
  EXPECT_EQ(exception.message, c.message);
  if (c.line) {
    EXPECT_EQ(exception.line, c.line);
    EXPECT_EQ(exception.sourceURL, "test://errors.js");
  }
  EXPECT_TRUE(exception.value) << "the thrown value itself is kept";
}

// The subclass case expects the name its constructor assigned to the instance. A thrown string has
// no name, so its text becomes the message. The unprintable case throws again from toString while
// being converted, and a fixed text stands in for the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptThrows,
    ::testing::Values(
        ScriptThrowCase{"Error", "1;\nthrow new Error('boom at line 11')", "Error", "boom at line 11", 11},
        ScriptThrowCase{"TypeError", "null.property", "TypeError", "null is not an object (evaluating 'null.property')",
                        10},
        ScriptThrowCase{"Subclass",
                        "class Custom extends Error { constructor(m) { super(m); this.name = 'Custom'; } };"
                        "throw new Custom('mine')",
                        "Custom", "mine", 10},
        ScriptThrowCase{"SyntaxError", "let = ;", "SyntaxError", "Unexpected token ';'", 0},
        ScriptThrowCase{"String", "throw 'plain text'", "", "plain text", 0},
        ScriptThrowCase{"Unprintable", "throw { toString() { throw 1; } }", "", "(unprintable exception)", 0}),
    [](const auto& info) { return std::string(info.param.label); });

// One C++ throw and its two expected views: from a catch block in script, and from native code
// when script lets it pass.
struct NativeThrowCase {
  const char* label;
  friend void PrintTo(const NativeThrowCase& c, std::ostream* os) { *os << c.label; }
  std::function<void()> fail;
  const char* caught;  // constructor|name|message as script's catch block sees it
  const char* text;    // ScriptException::text() when nothing catches it
};

class NativeThrows : public ::testing::TestWithParam<NativeThrowCase> {};

TEST_P(NativeThrows, AreCatchableInScript) {
  const NativeThrowCase& c = GetParam();
  GlobalContext context;
  // The lambda refers to the test's parameter, which outlives the context. If fail() returned
  // normally, the script would go on to 'did not throw' and the comparison below would show that
  // text.
  defineFunction(context.get(), context.globalObject(), "fail", [&](const CallInfo&) -> JSValueRef {
    c.fail();
    return nullptr;
  });
  // The value of the whole try statement is the last expression evaluated in it, so no variable is
  // needed. A caught value that is not an Error would report its typeof in place of a constructor
  // name.
  Completion caught = context.evaluate(
      "try { fail(); 'did not throw' } catch (e) {"
      "  (e instanceof Error ? e.constructor.name : typeof e) + '|' + e.name + '|' + e.message }");
  ASSERT_TRUE(caught.ok()) << caught.exception->text();
  EXPECT_EQ(toUtf8(context.get(), caught.value), c.caught);

  // Uncaught, the same throw comes back to native code as the script's exception.
  Completion uncaught = context.evaluate("fail()");
  ASSERT_FALSE(uncaught.ok());
  EXPECT_EQ(uncaught.exception->text(), c.text);
}

// TypeError and RangeError arrive as instances of script's own constructors. BridgeError has none,
// so script sees a plain Error whose name property is BridgeError. A std::exception keeps its
// what() text, while a thrown int carries no text and gets the fixed message.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeThrows,
    ::testing::Values(NativeThrowCase{"Error", [] { throw Error("native says no"); }, "Error|Error|native says no",
                                      "Error: native says no"},
                      NativeThrowCase{"TypeError", [] { throw Error("TypeError", "wrong kind"); },
                                      "TypeError|TypeError|wrong kind", "TypeError: wrong kind"},
                      NativeThrowCase{"RangeError", [] { throw Error("RangeError", "too far"); },
                                      "RangeError|RangeError|too far", "RangeError: too far"},
                      NativeThrowCase{"UnknownName", [] { throw Error("BridgeError", "odd one"); },
                                      "Error|BridgeError|odd one", "BridgeError: odd one"},
                      NativeThrowCase{"StdException", [] { throw std::runtime_error("std failure"); },
                                      "Error|Error|std failure", "Error: std failure"},
                      NativeThrowCase{"Anything", [] { throw 7; }, "Error|Error|native function failed",
                                      "Error: native function failed"}),
    [](const auto& info) { return std::string(info.param.label); });

// Script → native → script callback that throws → back out to the outer script, same object.
TEST(JsErrors, ScriptExceptionRethrownByNativeKeepsItsIdentity) {
  GlobalContext context;
  defineFunction(context.get(), context.globalObject(), "callBack", [](const CallInfo& call) {
    // A throw inside the callback comes back as a failed Completion, not as a C++ exception, so
    // the native has to pass it on itself.
    Completion inner = callFunction(call.ctx, toObject(call.ctx, call.argument(0)), nullptr);
    // The Error is built from the whole ScriptException, thrown value included; building it from
    // the message alone would give script a new object and make e === original false.
    if (!inner.ok()) throw Error(*inner.exception);
    return inner.value;
  });
  // The first callback succeeds and contributes 'fine;', which shows the normal path through the
  // same native. The second adds 'true' for identity and then the message, giving "fine;true
  // deep".
  Completion result = context.evaluate(
      "const original = new RangeError('deep');"
      "let outcome = callBack(() => 'fine') + ';';"
      "try { callBack(() => { throw original; }); outcome += 'no throw' }"
      "catch (e) { outcome += (e === original) + ' ' + e.message }"
      "outcome");
  ASSERT_TRUE(result.ok()) << result.exception->text();
  EXPECT_EQ(toUtf8(context.get(), result.value), "fine;true deep");
}

TEST(JsErrors, CallingANonFunctionIsATypeError) {
  GlobalContext context;
  // The parentheses make the braces an object literal; bare braces would parse as an empty block.
  // The value passes toObject, so the failure comes from the call itself.
  JSObjectRef notCallable = toObject(context.get(), context.evaluate("({})").value);
  // The failure is expected inside the Completion, not as a C++ throw.
  Completion result = context.call(notCallable, nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.exception->name, "TypeError");
}

}  // namespace
}  // namespace tarvo::js
