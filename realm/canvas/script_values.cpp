/*
 * Turns what script hands the canvas into native values: numbers, strings, borrowed byte spans,
 * paints and a whole draw state. drawStateOf walks the state object member by member and passes
 * the fill and stroke styles to paintOf; both rest on the small readers above them. Single
 * conversions pass no exception slot, so a failed one shows as NaN or an empty string, while an
 * overlong array throws. Patterns also travel the other way: makePatternObject hides a shared
 * pointer in a script object, and patternOf takes it out again.
 */
#include "realm/canvas/script_values.h"

#include "js/ArrayLength.h"
#include "js/String.h"
#include "js/TypedArray.h"
#include "js/Value.h"

namespace tarvo::realm::canvas {
namespace {

// The private slot holds a heap-allocated shared_ptr. Deleting it drops only this object's share,
// so a pattern still held elsewhere lives on.
void finalizePattern(JSObjectRef object) {
  std::unique_ptr<std::shared_ptr<CanvasPattern>> owned(
      static_cast<std::shared_ptr<CanvasPattern>*>(JSObjectGetPrivate(object)));
}

// Created once: patternOf recognises its objects by this very class, so a second class made from
// the same definition would not match.
JSClassRef patternClass() {
  static const JSClassRef shared = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "CanvasPattern";
    definition.finalize = finalizePattern;
    return JSClassCreate(&definition);
  }();
  return shared;
}

}  // namespace

// Undefined gives NaN, and so does a value whose conversion throws, such as a symbol.
double numberOf(JSContextRef ctx, JSValueRef value) { return JSValueToNumber(ctx, value, nullptr); }

// A failed conversion gives an empty string, but undefined gives the text "undefined"; callers
// that must tell a missing member from a string test the type first.
std::string textOf(JSContextRef ctx, JSValueRef value) {
  JSStringRef string = JSValueToStringCopy(ctx, value, nullptr);
  if (!string) return {};
  js::String owned = js::String::adopt(string);
  return owned.utf8();
}

bool isNullish(JSContextRef ctx, JSValueRef value) {
  return JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value);
}

JSValueRef memberOf(JSContextRef ctx, JSValueRef object, const char* name) {
  if (!JSValueIsObject(ctx, object)) return JSValueMakeUndefined(ctx);
  return js::getProperty(ctx, JSValueToObject(ctx, object, nullptr), name);
}

std::vector<double> numbersOf(JSContextRef ctx, JSValueRef array, std::string_view what) {
  std::vector<double> numbers;
  if (!JSValueIsArray(ctx, array)) return numbers;
  JSObjectRef object = JSValueToObject(ctx, array, nullptr);
  const uint32_t length = js::convertibleLengthOrThrow(ctx, array, what);
  numbers.reserve(length);
  // A hole reads as undefined and is stored as NaN, so positions and the count stay those of the
  // script's array.
  for (uint32_t i = 0; i < length; ++i)
    numbers.push_back(numberOf(ctx, JSObjectGetPropertyAtIndex(ctx, object, i, nullptr)));
  return numbers;
}

// The span borrows the array's memory and does not keep it alive. A bare ArrayBuffer has a type of
// its own and is turned away, as it is not a view.
std::span<uint8_t> typedBytesOf(JSContextRef ctx, JSValueRef value) {
  const JSTypedArrayType type = JSValueGetTypedArrayType(ctx, value, nullptr);
  if (type == kJSTypedArrayTypeNone || type == kJSTypedArrayTypeArrayBuffer) return {};
  auto bytes = js::bytesOf(ctx, JSValueToObject(ctx, value, nullptr));
  return {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()};
}

std::span<const double> float64sOf(JSContextRef ctx, JSValueRef value) {
  if (JSValueGetTypedArrayType(ctx, value, nullptr) != kJSTypedArrayTypeFloat64Array) return {};
  auto bytes = js::bytesOf(ctx, JSValueToObject(ctx, value, nullptr));
  return {reinterpret_cast<const double*>(bytes.data()), bytes.size() / sizeof(double)};
}

// From release() on, the object's finalizer owns the holder.
JSObjectRef makePatternObject(JSContextRef ctx, std::shared_ptr<CanvasPattern> pattern) {
  auto owned = std::make_unique<std::shared_ptr<CanvasPattern>>(std::move(pattern));
  return JSObjectMake(ctx, patternClass(), owned.release());
}

// The class test must come before the cast, since another class's private data could be anything.
// The caller gets its own share, so the pattern outlives the script object if that is collected.
std::shared_ptr<CanvasPattern> patternOf(JSContextRef ctx, JSValueRef value) {
  if (!JSValueIsObjectOfClass(ctx, value, patternClass())) return nullptr;
  auto* held = static_cast<std::shared_ptr<CanvasPattern>*>(JSObjectGetPrivate(JSValueToObject(ctx, value, nullptr)));
  return held ? *held : nullptr;
}

namespace {

Affine affineOf(const std::vector<double>& m) {
  if (m.size() < 6) return Affine{0, 0, 0, 0, 0, 0};  // a missing transform draws nothing
  return {m[0], m[1], m[2], m[3], m[4], m[5]};
}

}  // namespace

// A gradient wins over a pattern, and a pattern over a colour; the later ones are not even read.
Paint paintOf(JSContextRef ctx, JSValueRef value) {
  Paint paint;
  JSValueRef gradient = memberOf(ctx, value, "gradient");
  if (!isNullish(ctx, gradient)) {
    Gradient g;
    g.linear = JSValueIsString(ctx, memberOf(ctx, gradient, "kind")) &&
               textOf(ctx, memberOf(ctx, gradient, "kind")) == "linear";
    g.coords = numbersOf(ctx, memberOf(ctx, gradient, "coords"), "2d: gradient coordinates");
    JSValueRef stops = memberOf(ctx, gradient, "stops");
    if (JSValueIsArray(ctx, stops)) {
      JSObjectRef list = JSValueToObject(ctx, stops, nullptr);
      const uint32_t length = js::convertibleLengthOrThrow(ctx, stops, "2d: gradient stops");
      for (uint32_t i = 0; i < length; ++i) {
        auto stop = numbersOf(ctx, JSObjectGetPropertyAtIndex(ctx, list, i, nullptr), "2d: gradient stop");
        // Pads or cuts to offset, red, green, blue, alpha: [0.5, 255] becomes 0.5, 255, 0, 0, 0, a
        // fully transparent stop.
        stop.resize(5, 0);
        g.stops.push_back({stop[0], stop[1], stop[2], stop[3], stop[4]});
      }
    }
    paint.gradient = std::move(g);
    return paint;
  }
  JSValueRef pattern = memberOf(ctx, value, "pattern");
  if (!isNullish(ctx, pattern)) {
    // Anything but a pattern object made here paints as transparent black.
    paint.pattern = patternOf(ctx, pattern);
    paint.patternMatrix = affineOf(numbersOf(ctx, memberOf(ctx, value, "m"), "2d: pattern matrix"));
    if (!paint.pattern) paint.color = {0, 0, 0, 0};
    return paint;
  }
  auto color = numbersOf(ctx, memberOf(ctx, value, "color"), "2d: colour");
  // With fewer than four entries the paint keeps its default colour.
  if (color.size() >= 4) paint.color = {color[0], color[1], color[2], color[3]};
  return paint;
}

// Getters may run script during these reads, so changing their order is visible to script. Missing
// numbers arrive as NaN, not as defaults.
DrawState drawStateOf(JSContextRef ctx, JSValueRef value) {
  DrawState state;
  state.m = affineOf(numbersOf(ctx, memberOf(ctx, value, "m"), "2d: state matrix"));
  state.alpha = numberOf(ctx, memberOf(ctx, value, "alpha"));
  JSValueRef op = memberOf(ctx, value, "op");
  state.op = JSValueIsString(ctx, op) ? compositeOperator(textOf(ctx, op)) : CAIRO_OPERATOR_OVER;
  state.filter = smoothingFilter(textOf(ctx, memberOf(ctx, value, "smoothing")));
  JSValueRef filter = memberOf(ctx, value, "filter");
  state.filterRequested = JSValueIsString(ctx, filter) && textOf(ctx, filter) != "none";
  JSValueRef shadow = memberOf(ctx, value, "shadow");
  if (!isNullish(ctx, shadow)) {
    auto s = numbersOf(ctx, shadow, "2d: shadow");
    // Red, green, blue, alpha, blur, then the offsets right and down; a short list gets zeros,
    // thus no blur and no offset.
    s.resize(7, 0);
    state.shadow = Shadow{s[0], s[1], s[2], s[3], s[4], s[5], s[6]};
  }
  state.fill = paintOf(ctx, memberOf(ctx, value, "fillStyle"));
  state.stroke = paintOf(ctx, memberOf(ctx, value, "strokeStyle"));
  state.lineWidth = numberOf(ctx, memberOf(ctx, value, "lineWidth"));
  state.miterLimit = numberOf(ctx, memberOf(ctx, value, "miterLimit"));
  state.dashOffset = numberOf(ctx, memberOf(ctx, value, "dashOffset"));
  const std::string cap = textOf(ctx, memberOf(ctx, value, "lineCap"));
  state.cap = cap == "round" ? CAIRO_LINE_CAP_ROUND : cap == "square" ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT;
  const std::string join = textOf(ctx, memberOf(ctx, value, "lineJoin"));
  state.join = join == "round"   ? CAIRO_LINE_JOIN_ROUND
               : join == "bevel" ? CAIRO_LINE_JOIN_BEVEL
                                 : CAIRO_LINE_JOIN_MITER;
  state.dash = numbersOf(ctx, memberOf(ctx, value, "dash"), "2d: line dash");
  return state;
}

}  // namespace tarvo::realm::canvas
