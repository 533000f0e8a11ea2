// Native functions as script sees them, and the lifetime of the C++ callables behind them.
#include "js/GlobalContext.h"
#include "js/NativeFunction.h"
#include "js/Value.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace tarvo::js {
namespace {

// A script run in a fresh context and the string form of its result, so a boolean result is
// compared as "true" or "false".
struct ShapeCase {
  const char* label;
  friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.label; }
  const char* script;
  const char* expected;
};

class NativeFunctionShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(NativeFunctionShape, BehavesLikeAScriptFunction) {
  GlobalContext context;
  JSGlobalContextRef ctx = context.get();
  // describe(a, b) → "<this.tag>:<a>,<b>:<argument count>"
  defineFunction(ctx, context.globalObject(), "describe", [](const CallInfo& call) {
    // Stays "none" when the receiver is missing, is not an object or has no tag property, as in
    // the plain call describe(1).
    std::string tag = "none";
    if (call.thisObject && JSValueIsObject(call.ctx, call.thisObject)) {
      JSValueRef value = getProperty(call.ctx, call.thisObject, "tag");
      if (!JSValueIsUndefined(call.ctx, value)) tag = toUtf8(call.ctx, value);
    }
    // Reading past the passed arguments yields undefined, while the count covers only those
    // passed: describe(1) gives "none:1,undefined:1".
    return makeString(call.ctx, tag + ":" + toUtf8(call.ctx, call.argument(0)) + "," +
                                    toUtf8(call.ctx, call.argument(1)) + ":" + std::to_string(call.arguments.size()));
  });
  defineFunction(ctx, context.globalObject(), "nothing", [](const CallInfo&) { return nullptr; });
  Completion result = context.evaluate(GetParam().script);
  ASSERT_TRUE(result.ok()) << result.exception->text();
  EXPECT_EQ(toUtf8(ctx, result.value), GetParam().expected);
}

// The method case passes three arguments, of which two are printed and all are counted:
// "obj:a,b:3". In the bind case the bound 'first' comes ahead of 'second', and both count.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeFunctionShape,
    ::testing::Values(ShapeCase{"Typeof", "typeof describe", "function"},
                      ShapeCase{"Name", "describe.name", "describe"},
                      ShapeCase{"InstanceOfFunction", "describe instanceof Function", "true"},
                      ShapeCase{"MissingArgumentsAreUndefined", "describe(1)", "none:1,undefined:1"},
                      ShapeCase{"MethodReceiver", "({tag: 'obj', describe}).describe('a', 'b', 'c')", "obj:a,b:3"},
                      ShapeCase{"Call", "describe.call({tag: 'call'}, 'x', 'y')", "call:x,y:2"},
                      ShapeCase{"Apply", "describe.apply({tag: 'apply'}, [1, 2])", "apply:1,2:2"},
                      ShapeCase{"Bind", "describe.bind({tag: 'bound'}, 'first')('second')", "bound:first,second:2"},
                      ShapeCase{"NullResultIsUndefined", "String(nothing())", "undefined"},
                      ShapeCase{"NotEnumerable", "Object.keys(globalThis).includes('describe')", "false"}),
    [](const auto& info) { return std::string(info.param.label); });

// The token's use count shows how many copies of the callable are alive.
TEST(JsNativeFunctions, CallableIsDestroyedWithItsFunctionObject) {
  auto token = std::make_shared<int>(0);
  {
    // The inner scope destroys the context before the last count is read.
    GlobalContext context;
    // Captured by value, so the callable holds its own reference; the two calls raise the shared
    // int from 0 to 2.
    defineFunction(context.get(), context.globalObject(), "hold",
                   [token](const CallInfo& call) { return makeNumber(call.ctx, ++*token); });
    Completion result = context.evaluate("hold(); hold()");
    ASSERT_TRUE(result.ok()) << result.exception->text();
    EXPECT_EQ(toNumber(context.get(), result.value), 2);
    // One reference is the test's own and the other is the stored callable's.
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1) << "releasing the context leaked the callable";
}

}  // namespace
}  // namespace tarvo::js
