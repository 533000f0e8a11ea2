/*
 * Feeds script-made values to DrawStateReader and to the plain functions that read them member by
 * member, and requires the same result from both. The values are made anew for each of the two
 * readings, since getters and conversions may change the objects they belong to, and a script
 * global collects the order of reads. The fixture gives each test one context and one reader, and
 * the rows of a table pass through that reader in order, so what it keeps from one call meets the
 * next. The path, clip and text tests spell the expected order out in their slow branch. The last
 * test starts one reading inside another instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "js/Error.h"
#include "js/GlobalContext.h"
#include "js/Value.h"
#include "realm/canvas/draw_state_reader.h"
#include "realm/canvas/script_values.h"
#include "realm/canvas/text_drawing.h"

namespace tarvo::realm::canvas {
namespace {

// NaN counts as equal to NaN, since a conversion that fails gives NaN on both sides and == alone
// would report a difference. 0 and -0 count as equal too.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The size check is an ASSERT, which leaves this function on failure, so the loop below cannot
// index past the shorter list. The caller goes on, and its later checks still run.
void expectSameNumbers(const std::vector<double>& a, const std::vector<double>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i)
    EXPECT_TRUE(same(a[i], b[i])) << what << "[" << i << "]: " << a[i] << " " << b[i];
}

void expectSameAffine(const Affine& a, const Affine& b, const char* what) {
  expectSameNumbers({a.a, a.b, a.c, a.d, a.e, a.f}, {b.a, b.b, b.c, b.d, b.e, b.f}, what);
}

void expectSamePaint(const Paint& a, const Paint& b, const char* what) {
  // Both must have a gradient or neither, because the block below reads b's gradient after testing
  // a's alone.
  ASSERT_EQ(a.gradient.has_value(), b.gradient.has_value()) << what;
  if (a.gradient) {
    EXPECT_EQ(a.gradient->linear, b.gradient->linear) << what;
    expectSameNumbers(a.gradient->coords, b.gradient->coords, what);
    ASSERT_EQ(a.gradient->stops.size(), b.gradient->stops.size()) << what;
    for (size_t i = 0; i < a.gradient->stops.size(); ++i) {
      const auto& x = a.gradient->stops[i];
      const auto& y = b.gradient->stops[i];
      expectSameNumbers({x.offset, x.r, x.g, x.b, x.a}, {y.offset, y.r, y.g, y.b, y.a}, what);
    }
  }
  EXPECT_EQ(a.pattern, b.pattern) << what;
  expectSameAffine(a.patternMatrix, b.patternMatrix, what);
  expectSameNumbers({a.color.begin(), a.color.end()}, {b.color.begin(), b.color.end()}, what);
}

void expectSameState(const DrawState& a, const DrawState& b) {
  expectSameAffine(a.m, b.m, "m");
  EXPECT_TRUE(same(a.alpha, b.alpha)) << a.alpha << " " << b.alpha;
  EXPECT_EQ(a.op, b.op);
  EXPECT_EQ(a.filter, b.filter);
  EXPECT_EQ(a.filterRequested, b.filterRequested);
  // Fatal for this helper, as b's shadow is dereferenced on the strength of a's.
  ASSERT_EQ(a.shadow.has_value(), b.shadow.has_value());
  if (a.shadow) {
    const Shadow& x = *a.shadow;
    const Shadow& y = *b.shadow;
    expectSameNumbers({x.r, x.g, x.b, x.a, x.blur, x.offsetX, x.offsetY},
                      {y.r, y.g, y.b, y.a, y.blur, y.offsetX, y.offsetY}, "shadow");
  }
  expectSamePaint(a.fill, b.fill, "fillStyle");
  expectSamePaint(a.stroke, b.stroke, "strokeStyle");
  EXPECT_TRUE(same(a.lineWidth, b.lineWidth));
  EXPECT_TRUE(same(a.miterLimit, b.miterLimit));
  EXPECT_TRUE(same(a.dashOffset, b.dashOffset));
  EXPECT_EQ(a.cap, b.cap);
  EXPECT_EQ(a.join, b.join);
  expectSameNumbers(a.dash, b.dash, "dash");
}

// A state made by script, read once by the reader and once member by member; what each saw
// (the state, the member reads and conversions the script logged, the exception) is compared.
class DrawStateReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made once per test and kept through it, so that a reading may find what an earlier one left
    // in the reader.
    reader_ = std::make_unique<DrawStateReader>(context_.get());
    js::setProperty(context_.get(), context_.globalObject(), "P", makePatternObject(context_.get(), pattern_));
    // The helpers leave their trace in log: logged('g', ...) adds g.kind when kind is read and
    // then passes the read on, and number('d0', 1) adds d0 when it is converted to a number.
    // defaults() builds a new object on each call, so a row can change its own copy.
    ASSERT_TRUE(context_
                    .evaluate(R"JS(
      var log = [];
      // Every member read of an object, logged by name.
      var logged = (name, object) => new Proxy(object, {get(target, key, receiver) {
        log.push(name + '.' + String(key)); return Reflect.get(target, key, receiver); }});
      var number = (name, value) => ({valueOf() { log.push(name); return value; }});
      var defaults = () => ({m: [1, 0, 0, 1, 0, 0], alpha: 1, op: 'source-over', smoothing: 'low', filter: 'none',
        shadow: null, fillStyle: {color: [0, 0, 0, 1]}, strokeStyle: {color: [0, 0, 0, 1]}, lineWidth: 1,
        miterLimit: 10, dashOffset: 0, lineCap: 'butt', lineJoin: 'miter', dash: []});
    )JS")
                    .ok());
  }

  // What one reading produced. An empty error is taken to mean that the reading ended normally;
  // after an exception the state keeps its default values.
  struct Seen {
    DrawState state;
    std::string error;
    std::string log;
  };

  template <class Read>
  Seen readWith(const std::string& make, Read read) {
    Seen seen;
    // The log is emptied before the value is made, and the parentheses keep an expression such as
    // an object literal from being read as a block.
    js::Completion made = context_.evaluate("log = []; (" + make + ")");
    EXPECT_TRUE(made.ok()) << make;
    try {
      seen.state = read(made.value);
    } catch (const js::Error& error) {
      // Kept as data, so that two readings that throw can be compared by message.
      seen.error = error.what();
    }
    // Read after the try, so the reads made before an exception are compared as well.
    seen.log = js::toUtf8(context_.get(), context_.evaluate("log.join(' ')").value);
    return seen;
  }

  void expectReadAlike(const std::string& make) {
    SCOPED_TRACE(make);
    // The value is made twice, once for each reading: a getter or a conversion may change the
    // object, and a shared one would show the second reading what the first left behind.
    const Seen fast = readWith(make, [&](JSValueRef v) { return reader_->read(context_.get(), v); });
    const Seen slow = readWith(make, [&](JSValueRef v) { return drawStateOf(context_.get(), v); });
    EXPECT_EQ(fast.error, slow.error);
    EXPECT_EQ(fast.log, slow.log);
    // With an exception there is no state to compare; the error and the log above carry the
    // result.
    if (fast.error.empty() && slow.error.empty()) expectSameState(fast.state, slow.state);
  }

  // Declared before the reader made from it, so it is destroyed after the reader.
  js::GlobalContext context_;
  std::shared_ptr<CanvasPattern> pattern_ = std::make_shared<CanvasPattern>();
  std::unique_ptr<DrawStateReader> reader_;
};

TEST_F(DrawStateReaderTest, ReadsWhatTheMemberByMemberReadingReads) {
  // Each entry is script text, evaluated separately for the two readings. The row that logs its
  // conversions has a seventh transform entry, m6, and the log tells whether both readings convert
  // it or both leave it.
  const char* states[] = {
      "defaults()",
      "undefined",
      "42",
      "'a text'",
      "Object.assign(defaults(), {m: [2, 0.5, -1, 3, 10, -20], alpha: 0.25, op: 'xor', smoothing: 'high',"
      " filter: 'blur(2px)', shadow: [10, 20, 30, 0.5, 4, 2, -3], lineWidth: 2.5, miterLimit: 4, dashOffset: 1.5,"
      " lineCap: 'round', lineJoin: 'bevel', dash: [4, 2, 1]})",
      // Short, missing and odd values: a transform of five numbers, a shadow that is no array,
      // colours of three numbers, texts of other types, unknown names.
      "Object.assign(defaults(), {m: [1, 0, 0, 1, 0], shadow: 7, fillStyle: {color: [1, 2, 3]}, strokeStyle: 5,"
      " op: new String('copy'), smoothing: 12, filter: new String('x'), lineCap: 'square', lineJoin: 'round', dash: 'no'})",
      "Object.assign(defaults(), {op: 'no-such-op', smoothing: 'medium', lineCap: 'odd', lineJoin: null, alpha: '0.5'})",
      "Object.assign(defaults(), {op: '__proto__', m: [1, 0, 0, 1, 0, 0, 9, 9], smoothing: 'none'})",
      // Gradients and patterns, with a "kind" read twice as the member reading does.
      "Object.assign(defaults(), {fillStyle: {gradient: logged('g', {kind: 'linear', coords: [0, 0, 10, 10],"
      " stops: [[0, 255, 0, 0, 1], [1, 0, 0, 255], 'x']})}, strokeStyle: {gradient: {kind: 'radial',"
      " coords: [1, 2, 3, 4, 5, 6, 7], stops: 3}}})",
      "Object.assign(defaults(), {fillStyle: {pattern: P, m: [1, 0, 0, 1, 5, 5]}, strokeStyle: {pattern: {}, m: []}})",
      "Object.assign(defaults(), {strokeStyle: {pattern: P, m: [2, 0, 0, 2, 0, 0]}, fillStyle: {gradient: null,"
      " pattern: undefined, color: [9, 8, 7, 0.5]}})",
      // The order of member reads and of conversions, logged.
      "logged('state', Object.assign(defaults(), {fillStyle: logged('fill', {color: [number('r', 1), 2, 3, 4]}),"
      " alpha: number('alpha', 0.5), lineWidth: number('lineWidth', 3), dash: [number('d0', 1), number('d1', 2)],"
      " shadow: [number('s0', 1)], m: [number('m0', 1), 0, 0, 1, 0, 0, number('m6', 1)]}))",
      // Conversions that throw give NaN, an entry read that throws reads as null, a text that
      // cannot be made is empty.
      "Object.assign(defaults(), {alpha: {valueOf() { throw new Error('alpha'); }}, lineCap: {toString() { throw 1; }},"
      " smoothing: Symbol('s'), fillStyle: {color: Object.defineProperty([1, 2, 3, 4], 1, {get() { throw 2; }})},"
      " dash: [1n, 2]})",
      // A member read that throws ends the reading with its exception, after the reads before it.
      "logged('state', Object.defineProperty(defaults(), 'lineWidth', {get() { throw new Error('no width'); }}))",
      "Object.assign(defaults(), {strokeStyle: {get gradient() { throw new TypeError('no gradient'); }}})",
      // Lists longer than any real argument are refused by their length, where they are met.
      "logged('state', Object.assign(defaults(), {dash: Object.assign([], {length: 1e9})}))",
      "Object.assign(defaults(), {m: Object.assign([], {length: 4294967295})})",
      "Object.assign(defaults(), {fillStyle: {gradient: {kind: 'linear', coords: [], stops: Object.assign([], {length: 70000})}}})",
      // Lists that do not fit the reader's memory are read member by member, to the same result.
      "Object.assign(defaults(), {dash: Array.from({length: 3000}, (_, i) => i % 7)})",
  };
  // One reader takes the rows in order, so a row with few values can follow one with many and
  // would show what was left over.
  for (const char* state : states) expectReadAlike(state);
}

// Values that are not objects have no members: what their prototypes would answer is never
// read, whether the value is the state, a paint or a gradient.
TEST_F(DrawStateReaderTest, ReadsNoMembersOfValuesThatAreNotObjects) {
  // Getters on the prototypes turn a stray lookup into a log entry: 42 has no alpha of its own,
  // yet (42).alpha in script would reach Number.prototype and log Number.alpha. The change stays
  // in this test's context, as the fixture makes a new one for each test.
  ASSERT_TRUE(context_
                  .evaluate(R"JS(
    for (const [name, proto] of [['Number', Number.prototype], ['String', String.prototype],
                                 ['Boolean', Boolean.prototype], ['Symbol', Symbol.prototype]]) {
      for (const key of ['m', 'alpha', 'op', 'lineWidth', 'dash', 'color', 'gradient', 'pattern', 'kind', 'stops'])
        Object.defineProperty(proto, key, {configurable: true, get() { log.push(name + '.' + key); return [1, 2, 3, 4]; }});
    }
  )JS")
                  .ok());
  const char* states[] = {
      "42",
      "'a text'",
      "true",
      "Symbol('s')",
      "Object.assign(defaults(), {fillStyle: 5, strokeStyle: 'red'})",
      "Object.assign(defaults(), {fillStyle: {gradient: 'linear'}, strokeStyle: {pattern: 7, m: [1, 0, 0, 1, 0, 0]}})",
  };
  for (const char* state : states) {
    expectReadAlike(state);
    // Read once more, since the comparison would also pass if both readings made the same lookup;
    // here the log has to be empty.
    const Seen fast = readWith(state, [&](JSValueRef v) { return reader_->read(context_.get(), v); });
    EXPECT_EQ(fast.log, "") << state;
  }
}

// A state whose walk writes the numbers the last walk wrote reads as the state read then; one
// number's bits apart (a -0, a NaN from a text) it is read anew, and a state with a pattern,
// whose object is each call's own, always is.
TEST_F(DrawStateReaderTest, ReadsAStateAgainAsItReadItFirst) {
  // The order of the rows is the test. A row that repeats the one before it can be answered from
  // the last reading, a neighbour differing in one value cannot, and the pattern rows change the
  // object while the matrix stays 1, 0, 0, 1, 5, 5. The logged row must still make its reads,
  // though its values are the plain defaults.
  const char* states[] = {
      "defaults()",
      "defaults()",
      "Object.assign(defaults(), {alpha: -0})",
      "Object.assign(defaults(), {alpha: -0})",
      "Object.assign(defaults(), {alpha: 'not a number', dash: [1, 2]})",
      "Object.assign(defaults(), {alpha: NaN, dash: [1, 2]})",
      "Object.assign(defaults(), {fillStyle: {pattern: P, m: [1, 0, 0, 1, 5, 5]}})",
      "Object.assign(defaults(), {fillStyle: {pattern: {}, m: [1, 0, 0, 1, 5, 5]}})",
      "Object.assign(defaults(), {fillStyle: {pattern: P, m: [1, 0, 0, 1, 5, 5]}})",
      "Object.assign(defaults(), {fillStyle: {gradient: {kind: 'linear', coords: [0, 0, 9, 9], stops: [[0, 1, 2, 3, 1]]}}})",
      "Object.assign(defaults(), {fillStyle: {gradient: {kind: 'linear', coords: [0, 0, 9, 9], stops: [[0, 1, 2, 3, 1]]}}})",
      "logged('state', defaults())",
      "defaults()",
  };
  for (const char* state : states) expectReadAlike(state);
}

// The path data comes with the state, read after it (a getter may change it), as the path
// reading of a drawing call reads it: only a Float64Array's own viewed numbers.
TEST_F(DrawStateReaderTest, ReadsThePathAfterTheStateAsTheDrawingCallReadsIt) {
  // The second row views 9 numbers from byte 16, so the two leading nines are outside it. In the
  // row that writes p[7] the write happens while the state is read, so a path copied before the
  // state would still hold 3 where 42 is expected.
  const char* paths[] = {
      "new Float64Array([0, 1, 0, 0, 1, 0, 0, 3, 4])",
      "new Float64Array(new Float64Array([9, 9, 0, 1, 0, 0, 1, 0, 0, 5, 6]).buffer, 16, 9)",
      "new (class extends Float64Array {})([1, 2, 3])",
      "new Float32Array([0, 1, 0, 0, 1, 0, 0, 3, 4])",
      "[0, 1, 0, 0, 1, 0, 0, 3, 4]",
      "undefined",
      "new Float64Array(0)",
      "(() => { const p = new Float64Array(9); p.buffer.transfer(); return p; })()",
      "new Float64Array(5000).fill(1)",
      "(() => { const p = new Float64Array([0, 1, 0, 0, 1, 0, 0, 3, 4]);"
      " globalThis.state = Object.defineProperty(defaults(), 'dash', {get() { p[7] = 42; return []; }}); return p; })()",
      // The state's getters take the path's buffer away, or grow it, before the path is read.
      "(() => { const p = new Float64Array(9).fill(2);"
      " globalThis.state = Object.defineProperty(defaults(), 'dash', {get() { p.buffer.transfer(); return []; }});"
      " return p; })()",
      "(() => { const p = new Float64Array(new ArrayBuffer(72, {maxByteLength: 800})).fill(3);"
      " globalThis.state = Object.defineProperty(defaults(), 'dash', {get() { p.buffer.resize(144); return []; }});"
      " return p; })()",
  };
  for (const char* make : paths) {
    SCOPED_TRACE(make);
    auto readPath = [&](bool fast) {
      // The state is set first, because some rows replace it while making their path.
      js::Completion path = context_.evaluate(std::string("globalThis.state = defaults(); (") + make + ")");
      EXPECT_TRUE(path.ok());
      // Fetched after the path is made, to pick up such a replacement.
      JSValueRef state = context_.evaluate("state").value;
      std::span<const double> numbers;
      if (fast) {
        reader_->read(context_.get(), state, path.value, numbers);
      } else {
        // The result is dropped; the reading is made for its getters, which may change the path or
        // its buffer before the next line.
        drawStateOf(context_.get(), state);
        numbers = float64sOf(context_.get(), path.value);
      }
      // Copied at once, as a span owns nothing and what it views may change with the next reading.
      return std::vector<double>(numbers.begin(), numbers.end());
    };
    const auto fast = readPath(true);
    const auto slow = readPath(false);
    expectSameNumbers(fast, slow, "path");
  }
}

// A path call's operation and rule are made texts first, then its state is read (none for
// "clear"), then its path data, as the call reads them member by member.
TEST_F(DrawStateReaderTest, ReadsAPathCallsArgumentsInTheirOrder) {
  // An operation other than clear and stroke counts as fill, and a rule other than evenodd leaves
  // evenOdd false, so 'other' with undefined reads as a plain fill. The rows with a logging
  // toString show when a text is made.
  const struct {
    const char* operation;
    const char* rule;
  } calls[] = {
      {"'fill'", "'nonzero'"},
      {"'stroke'", "'evenodd'"},
      {"'clear'", "'evenodd'"},
      {"'other'", "undefined"},
      {"({toString() { log.push('operation'); return 'stroke'; }})",
       "({toString() { log.push('rule'); return 'evenodd'; }})"},
      {"({toString() { log.push('operation'); return 'clear'; }})", "({toString() { throw 1; }})"},
      {"Symbol('fill')", "42"},
  };
  // Logged so that a clear can be seen to leave the state alone: the log then has no entry
  // starting with state.
  const std::string state = "logged('state', Object.assign(defaults(), {alpha: 0.5, lineWidth: 3}))";
  const std::string path = "new Float64Array([0, 1, 0, 0, 1, 0, 0, 3, 4])";
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.rule);
    auto readCall = [&](bool fast) {
      // The list holds operation, path, rule and state, in the order readPathCall takes them; the
      // order in which they are read differs.
      js::Completion made = context_.evaluate("log = []; [" + std::string(c.operation) + ", " + path + ", " + c.rule +
                                              ", " + state + "]");
      EXPECT_TRUE(made.ok());
      JSObjectRef list = js::toObject(context_.get(), made.value);
      JSValueRef arguments[4];
      for (unsigned i = 0; i < 4; ++i) arguments[i] = JSObjectGetPropertyAtIndex(context_.get(), list, i, nullptr);
      PathCall call;
      if (fast) {
        call = reader_->readPathCall(context_.get(), arguments[0], arguments[1], arguments[2], arguments[3]);
      } else {
        // The reference order, spelled out: operation, rule, state, path. Sorting these lines by
        // argument would change what the reader's log and path are compared with.
        const std::string kind = textOf(context_.get(), arguments[0]);
        call.evenOdd = textOf(context_.get(), arguments[2]) == "evenodd";
        call.operation = kind == "clear"    ? PathOperation::Clear
                         : kind == "stroke" ? PathOperation::Stroke
                                            : PathOperation::Fill;
        // A clear keeps the default state, and reading it anyway would add entries to the log.
        if (call.operation != PathOperation::Clear) call.state = drawStateOf(context_.get(), arguments[3]);
        call.path = float64sOf(context_.get(), arguments[1]);
      }
      const std::string log = js::toUtf8(context_.get(), context_.evaluate("log.join(' ')").value);
      // The path leaves as a copy, because the span in the call only views numbers held elsewhere.
      return std::tuple{call.operation, call.evenOdd, call.state,
                        std::vector<double>(call.path.begin(), call.path.end()), log};
    };
    const auto [fastOperation, fastEvenOdd, fastState, fastPath, fastLog] = readCall(true);
    const auto [slowOperation, slowEvenOdd, slowState, slowPath, slowLog] = readCall(false);
    EXPECT_EQ(fastOperation, slowOperation);
    EXPECT_EQ(fastEvenOdd, slowEvenOdd);
    expectSameState(fastState, slowState);
    expectSameNumbers(fastPath, slowPath, "path");
    EXPECT_EQ(fastLog, slowLog);
  }
}

// A clip call's rule is made a text before its path is read, which the rule's conversion may
// change; a path that is no Float64Array clips to nothing.
TEST_F(DrawStateReaderTest, ReadsAClipCallsArgumentsInTheirOrder) {
  // In the third row the rule's conversion writes 42 over the 3 in p[7]. A copy of the path taken
  // before the rule is converted would still hold 3, and the paths would differ.
  const struct {
    const char* path;
    const char* rule;
  } calls[] = {
      {"p", "'evenodd'"},
      {"p", "undefined"},
      {"p", "({toString() { log.push('rule'); p[7] = 42; return 'evenodd'; }})"},
      {"[0, 1, 0, 0, 1, 0, 0, 3, 4]", "({toString() { throw 1; }})"},
      {"new Float64Array(6000)", "'nonzero'"},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.path) + " " + c.rule);
    auto readCall = [&](bool fast) {
      // p is made again for each reading, so the 42 written during the first is gone for the
      // second.
      js::Completion made = context_.evaluate("log = []; var p = new Float64Array([0, 1, 0, 0, 1, 0, 0, 3, 4]); [" +
                                              std::string(c.path) + ", " + c.rule + "]");
      EXPECT_TRUE(made.ok());
      JSObjectRef list = js::toObject(context_.get(), made.value);
      const JSValueRef path = JSObjectGetPropertyAtIndex(context_.get(), list, 0, nullptr);
      const JSValueRef rule = JSObjectGetPropertyAtIndex(context_.get(), list, 1, nullptr);
      ClipCall call;
      if (fast) {
        call = reader_->readClipCall(context_.get(), path, rule);
      } else {
        call.evenOdd = textOf(context_.get(), rule) == "evenodd";
        call.path = float64sOf(context_.get(), path);
      }
      const std::string log = js::toUtf8(context_.get(), context_.evaluate("log.join(' ')").value);
      return std::tuple{call.evenOdd, std::vector<double>(call.path.begin(), call.path.end()), log};
    };
    const auto [fastEvenOdd, fastPath, fastLog] = readCall(true);
    const auto [slowEvenOdd, slowPath, slowLog] = readCall(false);
    EXPECT_EQ(fastEvenOdd, slowEvenOdd);
    expectSameNumbers(fastPath, slowPath, "path");
    EXPECT_EQ(fastLog, slowLog);
  }
}

// A text call reads its mode, its state, then (a gradient paint refused) maxWidth, the text,
// the font and the position, left to right, as the member-by-member reading does.
// In order, with one reader: a text and family drawn again are kept from the call before, so
// the calls also change one, the other or both, and follow copies that did not fit.
TEST_F(DrawStateReaderTest, ReadsATextCallsArgumentsInTheirOrder) {
  // The places are mode, text, font, x, y, maxWidth and state. 'Label 43' with 'Serif' comes back
  // after a family of 5000 letters and after an empty text and family, so a kept string has to be
  // matched again rather than assumed.
  const char* calls[] = {
      "['fill', 'Label 42', {family: 'DejaVu Sans', size: 12, weight: 400, italic: false}, 10, 20, undefined, defaults()]",
      "['fill', 'Label 42', {family: 'DejaVu Sans', size: 12, weight: 400, italic: false}, 11, 21, undefined, defaults()]",
      "['fill', 'Label 42', {family: 'Serif', size: 12}, 10, 20, undefined, defaults()]",
      "['fill', 'Label 43', {family: 'Serif', size: 12}, 10, 20, undefined, defaults()]",
      "['fill', 'Label 43', {family: 'b'.repeat(5000)}, 10, 20, undefined, defaults()]",
      "['fill', 'Label 43', {family: 'Serif'}, 10, 20, undefined, defaults()]",
      "['fill', {toString() { log.push('same text'); return 'Label 43'; }},"
      " logged('font', {family: 'Serif'}), 1, 2, 3, defaults()]",
      "['fill', '', {family: ''}, 1, 2, 3, defaults()]",
      "['fill', 'Label 43', {family: 'Serif'}, 10, 20, undefined, defaults()]",
      "['stroke', 'Hg', {family: 'Serif', size: -3, weight: NaN, italic: 1}, '7', null, 50, defaults()]",
      "[{toString() { log.push('mode'); return 'stroke'; }}, {toString() { log.push('text'); return 'x\\ud800y'; }},"
      " logged('font', {family: 'Sans', size: number('size', 30), weight: number('weight', 700), italic: ''}),"
      " number('x', 1), number('y', 2), number('maxWidth', 3), logged('state', defaults())]",
      "['fill', 'gradient', logged('font', {}), number('x', 1), 2, 3,"
      " Object.assign(defaults(), {fillStyle: {gradient: {kind: 'linear', coords: [0, 0, 1, 1], stops: []}}})]",
      "['stroke', 'gradient fill only', {}, 1, 2, 3,"
      " Object.assign(defaults(), {fillStyle: {gradient: {kind: 'linear', coords: [0, 0, 1, 1], stops: []}}})]",
      "['fill', 'a'.repeat(5000), {family: 'DejaVu Sans'}, 0, 0, undefined, defaults()]",
      "['fill', Symbol('t'), 42, {valueOf() { throw 1; }}, 2n, Infinity, undefined]",
  };
  for (const char* make : calls) {
    SCOPED_TRACE(make);
    auto readCall = [&](bool fast) {
      js::Completion made = context_.evaluate(std::string("log = []; ") + make);
      EXPECT_TRUE(made.ok());
      JSObjectRef list = js::toObject(context_.get(), made.value);
      JSValueRef v[7];
      for (unsigned i = 0; i < 7; ++i) v[i] = JSObjectGetPropertyAtIndex(context_.get(), list, i, nullptr);
      const TextArguments given{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
      TextCall call;
      if (fast) {
        call = reader_->readTextCall(context_.get(), given);
      } else {
        JSContextRef ctx = context_.get();
        call.stroke = textOf(ctx, given.mode) == "stroke";
        call.state = drawStateOf(ctx, given.state);
        // The refusal looks at the paint the mode will use: a gradient fillStyle refuses 'fill'
        // and not 'stroke', which the two gradient rows show.
        call.gradientRefused = bool((call.stroke ? call.state.stroke : call.state.fill).gradient);
        // After a refusal nothing more is read, so text, font and position keep their defaults and
        // log no entries.
        if (!call.gradientRefused) {
          // A maxWidth that is no primitive number counts as not given and is not converted:
          // number('maxWidth', 3) leaves the value unset and adds no entry to the log.
          if (JSValueIsNumber(ctx, given.maxWidth)) call.maxWidth = numberOf(ctx, given.maxWidth);
          call.text = textOf(ctx, given.text);
          call.font = fontOf(ctx, given.font);
          call.x = numberOf(ctx, given.x);
          call.y = numberOf(ctx, given.y);
        }
      }
      call.state = {};  // compared by the state tests
      const std::string log = js::toUtf8(context_.get(), context_.evaluate("log.join(' ')").value);
      return std::tuple{call.stroke,
                        call.gradientRefused,
                        call.maxWidth,
                        call.text,
                        call.font.family,
                        call.font.size,
                        call.font.weight,
                        call.font.italic,
                        call.x,
                        call.y,
                        log};
    };
    const auto fast = readCall(true);
    const auto slow = readCall(false);
    EXPECT_EQ(std::get<0>(fast), std::get<0>(slow));
    EXPECT_EQ(std::get<1>(fast), std::get<1>(slow));
    // The presence of maxWidth is compared apart from its value, so that the values can go through
    // same, where two NaNs match.
    EXPECT_EQ(std::get<2>(fast).has_value(), std::get<2>(slow).has_value());
    if (std::get<2>(fast) && std::get<2>(slow)) {
      EXPECT_TRUE(same(*std::get<2>(fast), *std::get<2>(slow)));
    }
    EXPECT_EQ(std::get<3>(fast), std::get<3>(slow));
    EXPECT_EQ(std::get<4>(fast), std::get<4>(slow));
    EXPECT_TRUE(same(std::get<5>(fast), std::get<5>(slow)));
    EXPECT_TRUE(same(std::get<6>(fast), std::get<6>(slow)));
    EXPECT_EQ(std::get<7>(fast), std::get<7>(slow));
    EXPECT_TRUE(same(std::get<8>(fast), std::get<8>(slow)));
    EXPECT_TRUE(same(std::get<9>(fast), std::get<9>(slow)));
    EXPECT_EQ(std::get<10>(fast), std::get<10>(slow));
  }
}

// A getter that draws reads a state while another read is under way; both get their own state.
TEST_F(DrawStateReaderTest, AReadInsideAReadGetsItsOwnState) {
  const DrawStateReader& reader = *reader_;
  JSClassDefinition definition = kJSClassDefinitionEmpty;
  // A lambda without captures, as the C interface takes a plain function pointer; the reader comes
  // from the object's private data.
  definition.callAsFunction = [](JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t count,
                                 const JSValueRef arguments[], JSValueRef*) -> JSValueRef {
    const auto* inside = static_cast<const DrawStateReader*>(JSObjectGetPrivate(function));
    const DrawState inner = inside->read(ctx, count > 0 ? arguments[0] : JSValueMakeUndefined(ctx));
    return JSValueMakeNumber(ctx, inner.lineWidth);
  };
  JSClassRef readerClass = JSClassCreate(&definition);
  // The private pointer is borrowed: the definition sets no finalizer, so the script object does
  // not delete the reader, which the fixture owns.
  JSObjectRef readInside = JSObjectMake(context_.get(), readerClass, const_cast<DrawStateReader*>(&reader));
  // The object keeps its own reference to the class, so this one can go.
  JSClassRelease(readerClass);
  js::setProperty(context_.get(), context_.globalObject(), "readInside", readInside);
  // The lineWidth getter starts the inner reading while the outer one is under way. The inner
  // object differs from the outer in both alpha and dash, so memory shared between the two
  // readings would show.
  js::Completion made = context_.evaluate(
      "Object.defineProperty(Object.assign(defaults(), {alpha: 0.5, dash: [3]}), 'lineWidth', {get() {"
      " return readInside(Object.assign(defaults(), {lineWidth: 7, dash: [1, 1]})) + 1; }})");
  ASSERT_TRUE(made.ok());
  const DrawState outer = reader.read(context_.get(), made.value);
  // The inner state's 7 plus the 1 the getter adds.
  EXPECT_EQ(outer.lineWidth, 8);
  // The inner state had alpha 1 and dash [1, 1]; neither may reach the outer one.
  EXPECT_EQ(outer.alpha, 0.5);
  EXPECT_EQ(outer.dash, std::vector<double>{3});
}

}  // namespace
}  // namespace tarvo::realm::canvas
