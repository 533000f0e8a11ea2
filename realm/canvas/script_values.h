// Reading the script's canvas arguments: numbers, texts, number arrays, byte views, the
// draw state and the pattern objects.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "realm/canvas/draw_state.h"

namespace tarvo::realm::canvas {

double numberOf(JSContextRef ctx, JSValueRef value);
std::string textOf(JSContextRef ctx, JSValueRef value);
JSValueRef memberOf(JSContextRef ctx, JSValueRef object, const char* name);  // undefined for non-objects
// The numbers of an array (empty for non-arrays); an array longer than any real argument throws
// a RangeError naming `what`, before a single entry is read.
std::vector<double> numbersOf(JSContextRef ctx, JSValueRef array, std::string_view what);
bool isNullish(JSContextRef ctx, JSValueRef value);

// The bytes a typed array views, from its first viewed byte; empty for other values.
std::span<uint8_t> typedBytesOf(JSContextRef ctx, JSValueRef value);
// The numbers of a Float64Array; empty for anything else.
std::span<const double> float64sOf(JSContextRef ctx, JSValueRef value);

// The pattern object class and its objects.
JSObjectRef makePatternObject(JSContextRef ctx, std::shared_ptr<CanvasPattern> pattern);
std::shared_ptr<CanvasPattern> patternOf(JSContextRef ctx, JSValueRef value);  // none for other values

Paint paintOf(JSContextRef ctx, JSValueRef value);
DrawState drawStateOf(JSContextRef ctx, JSValueRef value);

}  // namespace tarvo::realm::canvas
