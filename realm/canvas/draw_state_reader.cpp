/*
 * Turns the arguments of a canvas drawing call into a DrawState, a path and the text or clip
 * details, crossing between native code and script as rarely as it can. A script function walks
 * the values and writes them as plain numbers into buffers both sides share, and readWalk decodes
 * them in the order they were written. The walk is started by walk, or beforehand by the functions
 * that entries makes. When it is busy or runs out of room, the values are read member by member
 * instead. The buffers are reused, so results must be taken before the next walk.
 */
#include "realm/canvas/draw_state_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "js/ArrayLength.h"
#include "js/Error.h"
#include "js/String.h"
#include "js/TypedArray.h"
#include "tarvo/unicode/utf.h"
#include "realm/canvas/script_values.h"

namespace tarvo::realm::canvas {

// Reads the walker's numbers in the order it wrote them.
class StateNumbers {
 public:
  // Borrows the numbers and holds a bare cursor with no end to check against, so each read must
  // match a put of the walker; one read too many or too few shifts the values after it. A copy of
  // the object keeps its own position.
  explicit StateNumbers(const double* at) : at_(at) {}
  double next() { return *at_++; }
  int code() { return int(next()); }
  // Reads a count and then that many entries, as the walker's numbers function writes them: 2, 5,
  // 3 gives {5, 3} and moves the cursor three places. A value that was no array was written as a
  // count of 0 and gives an empty list.
  std::vector<double> list() {
    const std::size_t count = std::size_t(next());
    std::vector<double> values(at_, at_ + count);
    at_ += count;
    return values;
  }
  // A list read without allocating: its first `Size` entries into `out` when it has at least
  // that many (answered), and skipped either way.
  template <std::size_t Size>
  bool fixedList(std::array<double, Size>& out) {
    // A short list leaves `out` untouched but still moves the cursor past its entries: with Size 6
    // and the numbers 2, 1, 0 the answer is false and the next read starts after the 0.
    const std::size_t count = std::size_t(next());
    const bool full = count >= Size;
    if (full) std::copy(at_, at_ + Size, out.begin());
    at_ += count;
    return full;
  }

 private:
  const double* at_;
};

namespace {

// Numbers the walker can write per state (any real state fits many times over), and per path.
constexpr std::size_t kNumbers = 1024, kPathNumbers = 4096, kTextUnits = 4096;

// What the walker writes at the front: a status (0 read, 1 did not fit, 2 a list too long),
// for a list too long its length and which list, the length of the path it copied (-1 for none:
// no Float64Array, or too long), for a path call its operation (0 fill, 1 stroke,
// 2 clear) and whether its rule is "evenodd" (a clip call's rule there too; a text call's
// mode, 1 for stroke, and whether its gradient paint was refused), the canvas's address (put
// there by a script entry after its walk) and where the state's numbers end; the state's
// numbers follow, and a text call's other arguments after them.
constexpr double kDidNotFit = 1, kTooLong = 2, kBusy = 3, kReadWithPatterns = 4;
// The walker's source repeats these slots as bare numbers (out[3] to out[7], and k = 8 where the
// state starts), so both sides have to change together.
constexpr std::size_t kPathCopied = 3, kOperation = 4, kEvenOdd = 5, kCanvas = 6, kStateEnd = 7, kStateStart = 8;
// Added to the call's code when its path is a Float64Array.
constexpr int kFloat64Path = 8;

// The lists by the code the walker reports them with, named as drawStateOf names them.
constexpr const char* kListNames[] = {
    "2d: state matrix",         "2d: shadow",         "2d: colour",        "2d: pattern matrix",
    "2d: gradient coordinates", "2d: gradient stops", "2d: gradient stop", "2d: line dash"};

// Walks a state as drawStateOf does: the same members in the same order, each array's entries
// all converted, numbers converted as the engine's own conversion does (a BigInt becomes its
// number, as Number() makes it), a number conversion that throws giving NaN, a text
// conversion that throws giving "", an entry read that throws giving null; a member read or a
// length that throws ends the walk with that exception, a length above the bound with the code
// of its list.
// Paints: 1 colour, 2 gradient, 3 pattern. Codes of texts: smoothing 1 none, 2 high,
// 3 medium, 0 other; cap 1 round, 2 square, 0 butt; join 1 round, 2 bevel, 0 miter.
// The path is copied after the state is walked, since the state's getters may change it, and
// only a Float64Array is: the engine's own typed-array tag, length and copy are kept.
constexpr char kWalkerSource[] = R"JS((function (out, pathOut, textOut, opNames, limit) {
  'use strict';
  var isArray = Array.isArray, toNumber = Number, call = Function.prototype.call;
  var typedArray = Object.getPrototypeOf(Float64Array.prototype);
  var typedArrayLength = Object.getOwnPropertyDescriptor(typedArray, 'length').get;
  var noArguments = Object.freeze([]);
  // The engine's own copy, as a fixed member of the walker's own array: a direct call.
  Object.defineProperty(pathOut, 'copyFrom', {value: typedArray.set});
  var opIndex = Object.create(null);
  for (var i = 0; i < opNames.length; ++i) opIndex[opNames[i]] = i;
  var FULL = {}, TOO_LONG = {}, k = 0, busy = false, paintKind = 0, capacity = out.length;
  var charCodeAt = call.bind(String.prototype.charCodeAt);
  function put(x) { if (k >= capacity) throw FULL; out[k++] = x; }
  function isObject(v) { return (typeof v === 'object' && v !== null) || typeof v === 'function'; }
  function isNullish(v) { return v === undefined || v === null; }
  // Members are read by name at each place, so each read keeps an inline cache of its own
  // for the one shape scripts pass there; a value that is not an object reads as one with
  // no members at all, as nothing of its prototype may run.
  var NONE = Object.freeze(Object.create(null));
  function readable(o) { return isObject(o) ? o : NONE; }
  // Numbers and texts convert without a handler of their own, which the engine would not
  // inline: only other values can run script that throws.
  function numSlow(v) { try { return toNumber(v); } catch (e) { return NaN; } }
  function num(v) { return typeof v === 'number' ? v : numSlow(v); }
  function textSlow(v) { try { return `${v}`; } catch (e) { return ''; } }
  function text(v) { return typeof v === 'string' ? v : textSlow(v); }
  function entry(a, i) { try { return a[i]; } catch (e) { return null; } }
  function length(v, list) {
    var count = +v.length;
    if (!(count > 0)) return 0;
    if (count > limit) { out[0] = 2; out[1] = count; out[2] = list; throw TOO_LONG; }
    return count >>> 0;
  }
  // The entry count kept (at most `keep`), then those entries; every entry is converted.
  function numbers(v, list, keep) {
    if (!isArray(v)) { put(0); return; }
    var n = length(v, list);
    put(n < keep ? n : keep);
    // An entry read that throws reads as null and the walk goes on with the next; the
    // handler stays outside the loop, which the engine then compiles as a plain loop.
    var i = 0;
    while (i < n) {
      try {
        // put's own steps, written out: the engine calls rather than inlines it here.
        for (; i < n; ++i) {
          var x = num(v[i]);
          if (i < keep) {
            if (k >= capacity) throw FULL;
            out[k++] = x;
          }
        }
      } catch (e) {
        if (e === FULL) throw e;
        if (i < keep) put(num(null));
        ++i;
      }
    }
  }
  function paint(p) {
    var gradient = readable(p).gradient;
    if (!isNullish(gradient)) {
      put(2);
      paintKind = 2;
      put(typeof readable(gradient).kind === 'string' && text(readable(gradient).kind) === 'linear' ? 1 : 0);
      numbers(readable(gradient).coords, 4, Infinity);
      var stops = readable(gradient).stops;
      if (!isArray(stops)) { put(0); return undefined; }
      var n = length(stops, 5);
      put(n);
      for (var i = 0; i < n; ++i) numbers(entry(stops, i), 6, 5);
      return undefined;
    }
    var pattern = readable(p).pattern;
    if (!isNullish(pattern)) {
      put(3);
      paintKind = 3;
      numbers(readable(p).m, 3, 6);
      return pattern;
    }
    put(1);
    paintKind = 1;
    numbers(readable(p).color, 2, 4);
    return undefined;
  }
  function walk(state) {
    numbers(readable(state).m, 0, 6);
    put(num(readable(state).alpha));
    var op = readable(state).op;
    put(typeof op === 'string' && op in opIndex ? opIndex[op] : -1);
    var smoothing = text(readable(state).smoothing);
    put(smoothing === 'none' ? 1 : smoothing === 'high' ? 2 : smoothing === 'medium' ? 3 : 0);
    var filter = readable(state).filter;
    put(typeof filter === 'string' && filter !== 'none' ? 1 : 0);
    var shadow = readable(state).shadow;
    if (isNullish(shadow)) put(0); else { put(1); numbers(shadow, 1, 7); }
    var fillPattern = paint(readable(state).fillStyle);
    fillKind = paintKind;
    var strokePattern = paint(readable(state).strokeStyle);
    strokeKind = paintKind;
    put(num(readable(state).lineWidth));
    put(num(readable(state).miterLimit));
    put(num(readable(state).dashOffset));
    var cap = text(readable(state).lineCap);
    put(cap === 'round' ? 1 : cap === 'square' ? 2 : 0);
    var join = text(readable(state).lineJoin);
    put(join === 'round' ? 1 : join === 'bevel' ? 2 : 0);
    numbers(readable(state).dash, 7, Infinity);
    out[7] = k;
    if (fillPattern !== undefined || strokePattern !== undefined) return [fillPattern, strokePattern];
    return undefined;
  }
  var fillKind = 0, strokeKind = 0, textAt = 0;
  // A text's UTF-16 units into textOut, after the texts before it.
  function copyText(s) {
    if (textAt + s.length > textOut.length) throw FULL;
    for (var i = 0; i < s.length; ++i) textOut[textAt + i] = charCodeAt(s, i);
    textAt += s.length;
  }
  // The text and family whose units textOut holds: a label drawn again and again is copied
  // once. Only this walker writes textOut, so they stay there until it copies others.
  var copiedWords = null, copiedFamily = null;
  // Counts of the copies made, which the caller compares with those it last converted.
  var wordsCopies = 0, familyCopies = 0;
  // A text call's arguments after its state, left to right: maxWidth (only a number counts),
  // the text, the font's family, size, weight and italic, x, y. A gradient paint for the
  // text ends the reading after the state: the call refuses it.
  function textCall(stroke, words, font, x, y, maxWidth) {
    if ((stroke ? strokeKind : fillKind) === 2) { out[5] = 1; return; }
    out[5] = 0;
    if (typeof maxWidth === 'number') { put(1); put(maxWidth); } else { put(0); put(0); }
    // Read and converted in the order a copy of each would be, each copy where it was.
    var wordsText = text(words);
    var sameWords = wordsText === copiedWords;
    if (!sameWords) {
      copiedWords = copiedFamily = null;  // until the copy is in
      textAt = 0;
      copyText(wordsText);
      copiedWords = wordsText;
      ++wordsCopies;
    }
    put(wordsText.length);
    put(wordsCopies);
    var familyText = text(readable(font).family);
    if (!sameWords || familyText !== copiedFamily) {
      copiedFamily = null;
      textAt = wordsText.length;
      copyText(familyText);
      copiedFamily = familyText;
      ++familyCopies;
    }
    put(familyText.length);
    put(familyCopies);
    put(num(readable(font).size));
    put(num(readable(font).weight));
    put(readable(font).italic ? 1 : 0);
    put(num(x));
    put(num(y));
  }
  // Whether the path is a Float64Array the caller has asked the engine (a value's kind of
  // typed array never changes). The engine's own copy reads its length, here after the
  // state's getters, and refuses one longer than pathOut (or one whose buffer is gone): the
  // caller then reads it itself. The length copied is answered by the engine's own length
  // getter, applied by the engine's own apply (no member of the path is read, so nothing a
  // script defined runs), and the caller need not ask the engine for it again.
  function copyPath(path) {
    if (!pathIsFloat64) return -1;
    try {
      pathOut.copyFrom(path);
    } catch (e) {
      return -1;
    }
    return own.apply(typedArrayLength, path, noArguments);
  }
  // A path call's operation and fill rule are texts made before its state is read; a "clear"
  // reads no state, nor does a clip call, whose rule is made a text before its path is read.
  var pathIsFloat64 = false;
  // What the walk ended with goes in out[0] last, after any call a getter made: read, read
  // with the pattern pair returned, or (from a call made while one is under way) busy.
  function done(found) { out[0] = found === undefined ? 0 : 4; return found; }
  var walker = function (state, path, code, operation, rule, words, font, x) {
    if (busy) { out[0] = 3; return true; }
    busy = true;
    var kind = code & 7;
    pathIsFloat64 = code !== kind;
    out[0] = 0;
    out[3] = -1;
    k = 8;
    try {
      if (kind === 2) {
        out[5] = text(rule) === 'evenodd' ? 1 : 0;
        out[3] = copyPath(path);
        return done(undefined);
      }
      if (kind === 3) {
        // A text call has no path or rule: its x and y come in their places and its maxWidth
        // in x's, so that the call keeps to eight arguments.
        var stroke = text(operation) === 'stroke';
        out[4] = stroke ? 1 : 0;
        var found = walk(state);
        textCall(stroke, words, font, path, rule, x);
        return done(found);
      }
      if (kind === 1) {
        var drawing = text(operation), fillRule = text(rule);
        out[4] = drawing === 'clear' ? 2 : drawing === 'stroke' ? 1 : 0;
        out[5] = fillRule === 'evenodd' ? 1 : 0;
        if (drawing === 'clear') { out[3] = copyPath(path); return done(undefined); }
      }
      var patterns = walk(state);
      out[3] = copyPath(path);
      return done(patterns);
    } catch (e) {
      if (e === FULL) { out[0] = 1; return undefined; }
      if (e === TOO_LONG) return undefined;
      throw e;
    } finally {
      busy = false;
    }
  };
  // The realm's c2dPath, c2dText and c2dClip: for a canvas this walker was told of, the walk
  // is made here and the native call that draws reads its numbers, so a drawing crosses into
  // native code once, and that side asks the engine nothing for the canvas, the state or a
  // copied path. Any other pixels, or a call a getter makes while a walk is under way, go to
  // the native call that does it all itself.
  // The engine's own functions as fixed members of objects of the walker's own: direct calls
  // the engine compiles as such, where a bound Function.prototype.call costs tens of
  // nanoseconds each.
  var canvases = new WeakMap(), own = Object.create(null);
  Object.defineProperty(canvases, 'get', {value: WeakMap.prototype.get});
  Object.defineProperty(canvases, 'set', {value: WeakMap.prototype.set});
  Object.defineProperty(own, 'isView', {value: ArrayBuffer.isView});
  Object.defineProperty(own, 'prototypeOf', {value: Object.getPrototypeOf});
  Object.defineProperty(own, 'apply', {value: Reflect.apply});
  var float64Prototype = Float64Array.prototype;
  // Only the array canvas2d returned answers the address of its canvas; anything else 0. Its
  // buffer never detaches: the engine pins a buffer whose bytes native code has asked for, as
  // canvas2d did, and a transfer copies a pinned buffer instead.
  function canvasAddress(px) {
    var address = canvases.get(px);
    return address === undefined ? 0 : address;
  }
  function remember(px, address) { canvases.set(px, address); }
  // A typed array (never a proxy, whose traps would run) with Float64Array's own prototype is
  // a Float64Array; one with another prototype is read by the native call instead, as a
  // path too long for pathOut is.
  function pathCode(kind, path) {
    return own.isView(path) && own.prototypeOf(path) === float64Prototype ? kind + 8 : kind;
  }
  function entries(whole, walked, holder) {
    var wholePath = whole.path, wholeText = whole.text, wholeClip = whole.clip;
    var walkedPath = walked.path, walkedText = walked.text, walkedClip = walked.clip;
    var methods = {
      c2dPath(px, operation, path, rule, state) {
        var address = canvasAddress(px);
        if (address === 0 || busy) return wholePath(px, operation, path, rule, state);
        var found = walker(state, path, pathCode(1, path), operation, rule);
        out[6] = address;
        if (found === undefined) return walkedPath(px, operation, path, rule, state, holder);
        return walkedPath(px, operation, path, rule, state, holder, found[0], found[1]);
      },
      c2dText(px, mode, words, font, x, y, maxWidth, state) {
        var address = canvasAddress(px);
        if (address === 0 || busy) return wholeText(px, mode, words, font, x, y, maxWidth, state);
        var found = walker(state, x, 3, mode, y, words, font, maxWidth);
        out[6] = address;
        if (found === undefined) return walkedText(px, mode, words, font, x, y, maxWidth, state, holder);
        return walkedText(px, mode, words, font, x, y, maxWidth, state, holder, found[0], found[1]);
      },
      c2dClip(px, path, rule) {
        var address = canvasAddress(px);
        if (address === 0 || busy) return wholeClip(px, path, rule);
        walker(undefined, path, pathCode(2, path), undefined, rule);
        out[6] = address;
        return walkedClip(px, path, rule, holder);
      },
    };
    // Bound, they read as native functions do: their own name, no length of their own, not
    // constructors.
    var made = [];
    for (var name of ['c2dPath', 'c2dText', 'c2dClip']) {
      var entry = methods[name].bind(undefined);
      delete entry.length;
      Object.defineProperty(entry, 'name', {value: name, writable: false, enumerable: false, configurable: true});
      made.push(entry);
    }
    return made;
  }
  return [walker, remember, entries];
}))JS";

// A transform list; a missing or short one draws nothing.
Affine affineOfList(StateNumbers& in) {
  // The walker keeps at most six entries, so a longer list is cut to its first six. A shorter one
  // becomes the all-zero matrix, whose determinant of 0 makes invertible() false.
  std::array<double, 6> m;
  if (!in.fixedList(m)) return Affine{0, 0, 0, 0, 0, 0};
  return {m[0], m[1], m[2], m[3], m[4], m[5]};
}

// Decodes one paint by the kind code at its front, mirroring the walker's paint function.
// `pattern` is the script object for this paint, which numbers cannot carry; it may be null and is
// looked at for kind 3 alone.
Paint paintOfNumbers(JSContextRef ctx, StateNumbers& in, JSValueRef pattern) {
  Paint paint;
  switch (in.code()) {
    case 2: {
      Gradient gradient;
      gradient.linear = in.code() == 1;
      gradient.coords = in.list();
      // The stops are a count followed by one list each, so two stops of five values take 1 + 2 *
      // 6 = 13 numbers.
      const std::size_t stops = std::size_t(in.next());
      for (std::size_t i = 0; i < stops; ++i) {
        auto stop = in.list();
        // A stop has no values at all when it was no array or reading it threw; padding keeps the
        // indexing below in bounds. {0.5, 255} becomes offset 0.5, red 255 and zero for green,
        // blue and alpha.
        stop.resize(5, 0);
        gradient.stops.push_back({stop[0], stop[1], stop[2], stop[3], stop[4]});
      }
      paint.gradient = std::move(gradient);
      break;
    }
    case 3:
      // Anything but a pattern object made here paints as transparent black.
      paint.pattern = pattern != nullptr ? patternOf(ctx, pattern) : nullptr;
      // Read even when no pattern was recognised, since its numbers are there either way and the
      // cursor must pass them to reach what follows the paint.
      paint.patternMatrix = affineOfList(in);
      if (!paint.pattern) paint.color = {0, 0, 0, 0};
      break;
    default: {
      std::array<double, 4> color;
      if (in.fixedList(color)) paint.color = color;
      break;
    }
  }
  return paint;
}

cairo_filter_t smoothingOfCode(int code) {
  switch (code) {
    case 1: return CAIRO_FILTER_NEAREST;
    case 2: return CAIRO_FILTER_BEST;
    case 3: return CAIRO_FILTER_GOOD;
    default: return CAIRO_FILTER_BILINEAR;
  }
}

}  // namespace

// Allocates the shared buffers, evaluates the walker's source once and calls the resulting factory
// for the three functions kept for later calls. The buffers must keep their size and storage from
// here on, because the script's typed arrays point straight into them.
DrawStateReader::DrawStateReader(JSContextRef ctx)
    : numbers_(std::make_shared<std::vector<double>>(kNumbers)),
      pathNumbers_(std::make_shared<std::vector<double>>(kPathNumbers)),
      textUnits_(std::make_shared<std::vector<char16_t>>(kTextUnits)) {
  const js::String source(kWalkerSource);
  JSValueRef exception = nullptr;
  const JSValueRef factory = JSEvaluateScript(ctx, source.get(), nullptr, nullptr, 1, &exception);
  js::throwIfException(ctx, exception);
  const auto names = compositeNames();
  std::vector<JSValueRef> nameValues;
  for (const CompositeName& entry : names) nameValues.push_back(js::makeString(ctx, entry.name));
  // The array uses the vector's own memory. Its release callback does nothing but hold a share of
  // the vector, which keeps that memory alive until the engine drops the array, even if the reader
  // goes first.
  auto view = [ctx](const std::shared_ptr<std::vector<double>>& numbers) {
    return js::makeTypedArrayNoCopy(ctx, kJSTypedArrayTypeFloat64Array,
                                    {reinterpret_cast<std::byte*>(numbers->data()), numbers->size() * sizeof(double)},
                                    [numbers] {});
  };
  const JSValueRef arguments[] = {view(numbers_), view(pathNumbers_),
                                  js::makeTypedArrayNoCopy(ctx, kJSTypedArrayTypeUint16Array,
                                                           {reinterpret_cast<std::byte*>(textUnits_->data()),
                                                            textUnits_->size() * sizeof(char16_t)},
                                                           [units = textUnits_] {}),
                                  JSObjectMakeArray(ctx, nameValues.size(), nameValues.data(), nullptr),
                                  JSValueMakeNumber(ctx, js::kMaxConvertedArrayLength)};
  const JSValueRef made =
      JSObjectCallAsFunction(ctx, js::toObject(ctx, factory), nullptr, std::size(arguments), arguments, &exception);
  js::throwIfException(ctx, exception);
  const JSObjectRef functions = js::toObject(ctx, made);
  // The functions are kept in native members, where the collector does not look for references, so
  // each one is protected from collection.
  auto function = [&](unsigned index) {
    const JSObjectRef f = js::toObject(ctx, JSObjectGetPropertyAtIndex(ctx, functions, index, nullptr));
    JSValueProtect(ctx, f);
    return f;
  };
  walker_ = function(0);
  remember_ = function(1);
  makeEntries_ = function(2);
  // Made once so that walk can pick a code by index. The table has to reach the largest kind plus
  // kFloat64Path, 3 + 8 = 11.
  for (std::size_t code = 0; code < codes_.size(); ++code) codes_[code] = JSValueMakeNumber(ctx, double(code));
  undefined_ = JSValueMakeUndefined(ctx);
}

DrawState DrawStateReader::read(JSContextRef ctx, JSValueRef value) const {
  std::span<const double> unused;
  return read(ctx, value, nullptr, unused);
}

// Reads the state and then the path in one script call. The span answered in `path` may view the
// reader's own buffer, so it has to be used before the next walk overwrites it.
DrawState DrawStateReader::read(JSContextRef ctx, JSValueRef value, JSValueRef pathValue,
                                std::span<const double>& path) const {
  const JSValueRef undefined = undefined_;
  const JSValueRef arguments[] = {value, pathValue != nullptr ? pathValue : undefined, undefined};
  DrawState state;
  if (walk(ctx, WalkCall::State, arguments, state, path) == Walk::MemberByMember) {
    state = drawStateOf(ctx, value);
    if (pathValue != nullptr) path = float64sOf(ctx, pathValue);
  }
  return state;
}

// Reads a fill, stroke or clear. `walked` is set when a script entry has already made the walk:
// the numbers are then in the buffer, and walking again would run the state's getters a second
// time. When it is null the walk is made here.
PathCall DrawStateReader::readPathCall(JSContextRef ctx, JSValueRef operation, JSValueRef pathValue, JSValueRef rule,
                                       JSValueRef value, const WalkedPatterns* walked) const {
  const JSValueRef arguments[] = {value, pathValue, undefined_, operation, rule};  // walk puts the code third
  PathCall call;
  const Walk found = walked != nullptr
                         ? readWalk(ctx, WalkCall::Path, *walked, pathValue, call.state, call.path, nullptr)
                         : walk(ctx, WalkCall::Path, arguments, call.state, call.path);
  if (found == Walk::Read) {
    const double* numbers = numbers_->data();
    const int kind = int(numbers[kOperation]);
    call.operation = kind == 2 ? PathOperation::Clear : kind == 1 ? PathOperation::Stroke : PathOperation::Fill;
    call.evenOdd = numbers[kEvenOdd] == 1;
    if (call.operation == PathOperation::Clear) call.state = DrawState{};
    return call;
  }
  // Without usable numbers the operation, the rule, the state and the path are read in the
  // walker's own order, so script that runs during the conversions sees the same sequence either
  // way.
  const std::string kind = textOf(ctx, operation);
  call.evenOdd = textOf(ctx, rule) == "evenodd";
  call.operation = kind == "clear"    ? PathOperation::Clear
                   : kind == "stroke" ? PathOperation::Stroke
                                      : PathOperation::Fill;
  call.state = call.operation == PathOperation::Clear ? DrawState{} : drawStateOf(ctx, value);
  call.path = float64sOf(ctx, pathValue);
  return call;
}

// Reads a text call: the state first, then the numbers the walker's textCall wrote after it, whose
// order the reads below must follow. Text and family are handed on as UTF-8, kept from one call to
// the next in converted_.
TextCall DrawStateReader::readTextCall(JSContextRef ctx, const TextArguments& given,
                                       const WalkedPatterns* walked) const {
  const JSValueRef undefined = undefined_;
  // The walker takes x as its path, y as its rule and maxWidth as its last parameter, hence this
  // order. The third place is filled in by walk.
  const JSValueRef arguments[] = {given.state, given.x,    undefined,  given.mode,
                                  given.y,     given.text, given.font, given.maxWidth};
  TextCall call;
  std::span<const double> unusedPath;
  StateNumbers* rest = nullptr;
  StateNumbers in(nullptr);
  const Walk found = walked != nullptr ? readWalk(ctx, WalkCall::Text, *walked, nullptr, call.state, unusedPath, &in)
                                       : walk(ctx, WalkCall::Text, arguments, call.state, unusedPath, &in);
  if (found == Walk::Read) {
    rest = &in;
    const double* numbers = numbers_->data();
    call.stroke = numbers[kOperation] == 1;
    // A text call has no fill rule, so this slot says whether its paint is a gradient. In that
    // case the walker wrote nothing after the state, which is why the return comes before the
    // first read from `rest`.
    call.gradientRefused = numbers[kEvenOdd] == 1;
    if (call.gradientRefused) return call;
    // Flag and limit are written as a pair, 0 and 0 when there is no limit, so both are read
    // before the flag is acted on.
    const bool hasLimit = rest->code() == 1;
    const double limit = rest->next();
    if (hasLimit) call.maxWidth = limit;
    // Units the walker has not copied again since they were last converted convert alike.
    const char16_t* units = textUnits_->data();
    const std::size_t textLength = std::size_t(rest->next());
    const double wordsCopy = rest->next();
    // A label drawn twice in a row leaves the count at, say, 5 both times and the second call
    // skips the conversion; a different text takes it to 6.
    if (wordsCopy != converted_.wordsCopy) {
      // Invalid until the new text is in place: the walker's counts start at 1, so -1 matches none
      // of them.
      converted_.wordsCopy = -1;
      converted_.text = unicode::utf16ToUtf8({units, textLength});
      converted_.wordsCopy = wordsCopy;
    }
    call.text = converted_.text;
    // The family's units start right behind the text's, at index 3 after a text of 3 units. A new
    // text can therefore move them, and the walker then copies the family again and raises its
    // count too.
    const std::size_t familyLength = std::size_t(rest->next());
    const double familyCopy = rest->next();
    if (familyCopy != converted_.familyCopy) {
      converted_.familyCopy = -1;
      converted_.family = unicode::utf16ToUtf8({units + textLength, familyLength});
      converted_.familyCopy = familyCopy;
    }
    call.font.family = converted_.family;
    // Declarators are evaluated left to right, so size takes the first number and weight the
    // second; as two arguments of one call their order would be unspecified.
    const double size = rest->next(), weight = rest->next();
    call.font.italic = rest->code() == 1;
    setFontNumbers(call.font, size, weight);
    call.x = rest->next();
    call.y = rest->next();
    return call;
  }
  call.stroke = textOf(ctx, given.mode) == "stroke";
  call.state = drawStateOf(ctx, given.state);
  // The paint that matters depends on whether the call strokes. A gradient ends the reading before
  // the text, font and position are touched, so their conversions do not run, as in the walker.
  call.gradientRefused = bool((call.stroke ? call.state.stroke : call.state.fill).gradient);
  if (call.gradientRefused) return call;
  // A string such as "50" sets no limit, matching the walker's typeof test.
  if (JSValueIsNumber(ctx, given.maxWidth)) call.maxWidth = numberOf(ctx, given.maxWidth);
  call.text = textOf(ctx, given.text);
  call.font = fontOf(ctx, given.font);
  call.x = numberOf(ctx, given.x);
  call.y = numberOf(ctx, given.y);
  return call;
}

// Reads a clip, which is a rule and a path. No state is involved, so `unused` keeps its defaults
// and the walker is given undefined in the state's place.
ClipCall DrawStateReader::readClipCall(JSContextRef ctx, JSValueRef pathValue, JSValueRef rule,
                                       const WalkedPatterns* walked) const {
  const JSValueRef arguments[] = {undefined_, pathValue, undefined_, undefined_, rule};  // walk puts the code third
  ClipCall call;
  DrawState unused;
  const Walk found = walked != nullptr ? readWalk(ctx, WalkCall::Clip, *walked, pathValue, unused, call.path, nullptr)
                                       : walk(ctx, WalkCall::Clip, arguments, unused, call.path);
  if (found == Walk::Read) {
    call.evenOdd = numbers_->data()[kEvenOdd] == 1;
    return call;
  }
  // The rule is converted before the path is read, because that conversion may run script that
  // changes the path.
  call.evenOdd = textOf(ctx, rule) == "evenodd";
  call.path = float64sOf(ctx, pathValue);
  return call;
}

// Makes the three functions that script calls. Each looks up the canvas of the pixels it is given:
// for a known one it walks the arguments in script and calls the `walked` function with `holder`
// added. An unknown one, or a call made during another walk, goes to the `whole` function with its
// arguments as they came.
CanvasEntries DrawStateReader::entries(JSContextRef ctx, const CanvasEntries& whole, const CanvasEntries& walked,
                                       JSObjectRef holder) const {
  auto table = [ctx](const CanvasEntries& functions) {
    JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
    js::setProperty(ctx, object, "path", functions.path);
    js::setProperty(ctx, object, "text", functions.text);
    js::setProperty(ctx, object, "clip", functions.clip);
    return object;
  };
  const JSValueRef arguments[] = {table(whole), table(walked), holder};
  JSValueRef exception = nullptr;
  const JSValueRef made =
      JSObjectCallAsFunction(ctx, makeEntries_, nullptr, std::size(arguments), arguments, &exception);
  js::throwIfException(ctx, exception);
  const JSObjectRef list = js::toObject(ctx, made);
  auto entry = [&](unsigned index) { return js::toObject(ctx, JSObjectGetPropertyAtIndex(ctx, list, index, nullptr)); };
  return {entry(0), entry(1), entry(2)};
}

// Ties a canvas's pixel array to the canvas's address in the walker's weak map, where the script
// entries look it up. The address is stored as a plain number and does not keep the canvas alive;
// the weak key does not keep the array alive either.
void DrawStateReader::remember(JSContextRef ctx, JSObjectRef pixels, CanvasSurface* canvas) const {
  // A user-space address fits a double's 53 bits exactly.
  const JSValueRef arguments[] = {pixels, JSValueMakeNumber(ctx, double(reinterpret_cast<std::uintptr_t>(canvas)))};
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(ctx, remember_, nullptr, std::size(arguments), arguments, &exception);
  js::throwIfException(ctx, exception);
}

// Meant for a native call reached through one of the script entries, which write this slot after
// their walk. A walk started by walk() leaves the slot as it was, so it may then still name the
// canvas of an earlier call.
CanvasSurface* DrawStateReader::walkedCanvas() const {
  return reinterpret_cast<CanvasSurface*>(std::uintptr_t(numbers_->data()[kCanvas]));
}

// Status 0 means the walk ended normally and returned no pattern pair, so the state can be decoded
// without pattern objects. A walk that did not fit, met a list over the bound or found a pattern
// answers false.
bool DrawStateReader::walkedAlone() const { return numbers_->data()[0] == 0; }

// Runs the walker from native code and decodes what it wrote. Answers MemberByMember when the
// caller has to read the values itself. The path must come second in `arguments`, and whatever is
// third is replaced.
template <std::size_t Count>
DrawStateReader::Walk DrawStateReader::walk(JSContextRef ctx, WalkCall call, const JSValueRef (&arguments)[Count],
                                            DrawState& state, std::span<const double>& path, StateNumbers* rest) const {
  // The call's code goes third, with whether the path is a Float64Array (8 added), which
  // the engine answers here without running script. At most 8 arguments stay in the engine's
  // inline argument buffer.
  JSValueRef given[Count];
  std::copy(std::begin(arguments), std::end(arguments), given);
  const bool float64Path = JSValueGetTypedArrayType(ctx, arguments[1], nullptr) == kJSTypedArrayTypeFloat64Array;
  // The kind has to be the one the walker tests: 1 path, 2 clip, 3 text, anything else a state
  // with an optional path. A path call with a Float64Array passes 1 + 8 = 9; the walker takes 9 &
  // 7 = 1 as the kind and, since 9 differs from 1, tries to copy the path.
  given[2] = codes_[std::size_t(int(call) + (float64Path ? kFloat64Path : 0))];
  JSValueRef exception = nullptr;
  const JSValueRef found = JSObjectCallAsFunction(ctx, walker_, nullptr, Count, given, &exception);
  // Checked before the status, because a walk ended by a getter's exception can leave the 0 it
  // started with in the first slot, which would read as success.
  js::throwIfException(ctx, exception);
  const double* numbers = numbers_->data();
  // Happens when a getter run by one walk starts another read. The numbers belong to the outer
  // walk, so nothing past the status is used.
  if (numbers[0] == kBusy) return Walk::MemberByMember;  // a read under way
  WalkedPatterns patterns;
  if (numbers[0] == kReadWithPatterns) {
    // The walker returns the pair as fill, then stroke, with undefined for a side that has no
    // pattern.
    JSObjectRef pair = JSValueToObject(ctx, found, nullptr);
    patterns.fill = JSObjectGetPropertyAtIndex(ctx, pair, 0, nullptr);
    patterns.stroke = JSObjectGetPropertyAtIndex(ctx, pair, 1, nullptr);
  }
  return readWalk(ctx, call, patterns, arguments[1], state, path, rest);
}

// Decodes the buffers after a walk, whether walk made it or a script entry did before the native
// call. Answers MemberByMember when the numbers did not fit and raises an error for a list over
// the bound. When given, `rest` is left at the first number after the state, where a text call's
// arguments begin.
DrawStateReader::Walk DrawStateReader::readWalk(JSContextRef ctx, WalkCall call, const WalkedPatterns& patterns,
                                                JSValueRef pathValue, DrawState& state, std::span<const double>& path,
                                                StateNumbers* rest) const {
  const double* numbers = numbers_->data();
  const JSValueRef fillPattern = patterns.fill, strokePattern = patterns.stroke;
  if (numbers[0] == kDidNotFit) return Walk::MemberByMember;
  if (numbers[0] == kTooLong) {
    // The walker left the list's length in slot 1 and its code in slot 2; code 5, for example,
    // names the gradient stops. A code past the table gets a general name instead of an index out
    // of range.
    const std::size_t list = std::size_t(numbers[2]);
    js::throwIfException(
        ctx, js::makeLengthError(ctx, list < std::size(kListNames) ? kListNames[list] : "2d: list", numbers[1]));
  }
  if (call != WalkCall::Text) {
    // Copied by the engine's own copy just before the walker returned, which wrote the length
    // it copied; with none copied the path is read here.
    path = numbers[kPathCopied] >= 0 ? std::span<const double>(pathNumbers_->data(), std::size_t(numbers[kPathCopied]))
                                     : float64sOf(ctx, pathValue);
  }
  // A "clear" and a clip walk no state.
  if (call == WalkCall::Clip || (call == WalkCall::Path && numbers[kOperation] == 2)) return Walk::Read;
  // A walk that wrote the same numbers as the last one read (and found no pattern, whose
  // objects are this call's) reads as the same state.
  const std::size_t stateEnd = std::size_t(numbers[kStateEnd]);
  // Runs from slot 8 to where the walker stopped, so an end of 50 leaves 42 numbers to compare and
  // decode.
  const std::span<const double> stateNumbers(numbers + kStateStart, stateEnd - kStateStart);
  // Two different pattern objects can come with identical numbers, kind 3 and the same matrix, so
  // equal numbers would prove nothing for them.
  const bool cacheable = numbers[0] == 0;
  if (cacheable && lastState_.has_value() &&
      std::ranges::equal(stateNumbers, lastStateNumbers_, [](double a, double b) {
        // Bits are compared instead of values: a NaN from a failed conversion can then match
        // itself, which == would refuse, and 0 and -0 stay apart.
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
      })) {
    state = *lastState_;
    // The recorded end stands in for the decoding that was skipped and puts the cursor where a
    // full read would leave it.
    if (rest != nullptr) *rest = StateNumbers(numbers + stateEnd);
    return Walk::Read;
  }
  // The reads from here follow the walker's puts one for one, from the matrix to the dash list; a
  // member added on one side must be added at the same place on the other.
  StateNumbers in(numbers + kStateStart);
  state.m = affineOfList(in);
  state.alpha = in.next();
  const int op = in.code();
  const auto names = compositeNames();
  // The index is into the table whose names the walker was given. It is -1 for a name not in that
  // table or a value that is no string, and source-over is used then.
  state.op = op >= 0 && std::size_t(op) < names.size() ? names[op].op : CAIRO_OPERATOR_OVER;
  state.filter = smoothingOfCode(in.code());
  state.filterRequested = in.code() == 1;
  if (in.code() == 1) {
    auto s = in.list();
    // Missing values become 0: {0, 0, 0, 1} is an opaque black shadow with no blur and no offset.
    // The walker keeps at most seven entries, so nothing is cut here.
    s.resize(7, 0);
    state.shadow = Shadow{s[0], s[1], s[2], s[3], s[4], s[5], s[6]};
  }
  state.fill = paintOfNumbers(ctx, in, fillPattern);
  state.stroke = paintOfNumbers(ctx, in, strokePattern);
  state.lineWidth = in.next();
  state.miterLimit = in.next();
  state.dashOffset = in.next();
  const int cap = in.code();
  state.cap = cap == 1 ? CAIRO_LINE_CAP_ROUND : cap == 2 ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT;
  const int join = in.code();
  state.join = join == 1 ? CAIRO_LINE_JOIN_ROUND : join == 2 ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER;
  state.dash = in.list();
  if (rest != nullptr) *rest = in;
  // Dropped before the numbers are replaced, so that if copying them throws, an older state is not
  // left beside numbers it does not belong to. A state with patterns also leaves it empty, and the
  // next state is decoded in full.
  lastState_.reset();
  if (cacheable) {
    lastStateNumbers_.assign(stateNumbers.begin(), stateNumbers.end());
    lastState_ = state;
  }
  return Walk::Read;
}

}  // namespace tarvo::realm::canvas
