#include "realm/canvas/install_canvas2d.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "js/EngineLock.h"
#include "js/Error.h"
#include "js/NativeFunction.h"
#include "js/String.h"
#include "js/TypedArray.h"
#include "js/Value.h"
#include "realm/canvas/canvas_drawing.h"
#include "realm/canvas/canvas_registry.h"
#include "realm/canvas/draw_state_reader.h"
#include "realm/canvas/pixel_ops.h"
#include "realm/canvas/script_values.h"
#include "realm/canvas/text_drawing.h"
#include "realm/canvas/image_encoding.h"

namespace tarvo::realm::canvas {
namespace {

using js::CallInfo;

// Every drawing call starts here, so a typed array's first viewed byte is found with the
// fewest engine calls: its type, its buffer's bytes and its offset.
std::shared_ptr<CanvasSurface> canvasOf(const CallInfo& call, size_t index) {
  const JSValueRef value = call.argument(index);
  const JSTypedArrayType type = JSValueGetTypedArrayType(call.ctx, value, nullptr);
  if (type == kJSTypedArrayTypeNone) return nullptr;
  auto object = const_cast<JSObjectRef>(value);  // typed arrays and array buffers are objects
  if (type == kJSTypedArrayTypeArrayBuffer) return findCanvas(js::bytesOf(call.ctx, object).data());
  auto* start = static_cast<std::byte*>(JSObjectGetTypedArrayBytesPtr(call.ctx, object, nullptr));
  if (start == nullptr) return findCanvas(nullptr);
  return findCanvas(start + JSObjectGetTypedArrayByteOffset(call.ctx, object, nullptr));
}

std::shared_ptr<CanvasSurface> requireCanvas(const CallInfo& call, size_t index) {
  auto canvas = canvasOf(call, index);
  if (!canvas) throw js::Error("2d: no context for these pixels");
  return canvas;
}

double number(const CallInfo& call, size_t index) { return numberOf(call.ctx, call.argument(index)); }

// The one-time notice that filters are not drawn, through the realm's own log.
void warnFilterOnce(JSContextRef ctx) {
  static std::once_flag once;
  std::call_once(once, [ctx] {
    JSValueRef native = js::getProperty(ctx, JSContextGetGlobalObject(ctx), "__native");
    JSValueRef log = memberOf(ctx, native, "log");
    if (!JSValueIsObject(ctx, log) || !JSObjectIsFunction(ctx, JSValueToObject(ctx, log, nullptr))) {
      std::fputs("[canvas] 2d filter is not available in the native host yet\n", stderr);
      return;
    }
    JSValueRef arguments[] = {js::makeString(ctx, "warn"),
                              js::makeString(ctx, "2d filter is not available in the native host yet")};
    JSObjectCallAsFunction(ctx, JSValueToObject(ctx, log, nullptr), nullptr, 2, arguments, nullptr);
  });
}

DrawState stateOf(const DrawStateReader& reader, const CallInfo& call, size_t index) {
  DrawState state = reader.read(call.ctx, call.argument(index));
  if (state.filterRequested) warnFilterOnce(call.ctx);
  return state;
}

JSValueRef makeCanvas(const DrawStateReader& reader, const CallInfo& call) {
  auto size = canvasSizeOf(number(call, 0), number(call, 1));
  if (!size) throw js::Error("2d: canvas is too large");
  auto canvas = CanvasSurface::create(*size);
  if (!canvas) throw js::Error("2d: canvas allocation failed");
  auto key = std::make_shared<const void*>(nullptr);
  JSObjectRef array = js::makeTypedArrayNoCopy(call.ctx, kJSTypedArrayTypeUint8Array, canvas->pixels(),
                                               [key] { unregisterCanvas(*key); });
  // Keyed by the address the engine reports for the array's first byte, which is what
  // later calls look up.
  *key = js::bytesOf(call.ctx, array).data();
  CanvasSurface* surface = canvas.get();
  registerCanvas(*key, std::move(canvas));
  reader.remember(call.ctx, array, surface);
  return array;
}

JSValueRef makePattern(const CallInfo& call) {
  auto source = typedBytesOf(call.ctx, call.argument(0));
  const double width = number(call, 1), height = number(call, 2);
  const uint64_t w = width >= 1 ? uint64_t(std::min(width, 4294967295.0)) : 0;
  const uint64_t h = height >= 1 ? uint64_t(std::min(height, 4294967295.0)) : 0;
  if (w == 0 || h == 0 || source.size() / 4 / h < w) throw js::Error("2d: invalid pattern pixels");
  auto image = imageOfPixels(source, double(w), double(h));
  if (!image) throw js::Error("2d: pattern image allocation failed");
  auto pattern = std::make_shared<CanvasPattern>();
  pattern->image = std::move(image);
  pattern->repetition = textOf(call.ctx, call.argument(3));
  return makePatternObject(call.ctx, std::move(pattern));
}

JSValueRef pathCall(const DrawStateReader& reader, const CallInfo& call) {
  auto canvas = requireCanvas(call, 0);
  const PathCall read =
      reader.readPathCall(call.ctx, call.argument(1), call.argument(2), call.argument(3), call.argument(4));
  if (read.state.filterRequested) warnFilterOnce(call.ctx);
  drawPath(*canvas, read.operation, read.path, read.evenOdd, read.state);
  return nullptr;
}

const WalkedPatterns kNoPatterns;

// What the functions that read an entry's walk need, held by an object only the entries have
// and pass them: those functions are the engine's plain callback functions, which it calls for
// less than the callable objects the other canvas functions are.
struct WalkedCalls {
  std::shared_ptr<const DrawStateReader> reader;
  std::shared_ptr<TextLines> lines;
  JSValueRef undefined;
};

JSClassRef walkedCallsClass() {
  static const JSClassRef walkedClass = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "CanvasWalkedCalls";
    definition.finalize = [](JSObjectRef object) {
      std::unique_ptr<WalkedCalls> owned(static_cast<WalkedCalls*>(JSObjectGetPrivate(object)));
      JSObjectSetPrivate(object, nullptr);
    };
    return JSClassCreate(&definition);
  }();
  return walkedClass;
}

// Where the entries put their holder among a walked call's arguments.
constexpr size_t kPathHolder = 5, kTextHolder = 8, kClipHolder = 3;

template <size_t Holder, void (*Draw)(const WalkedCalls&, const CallInfo&)>
JSValueRef walkedCallback(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t count,
                          const JSValueRef arguments[], JSValueRef* exception) {
  // Called by the entries alone, which always pass their holder in its place.
  if (count <= Holder) return JSValueMakeUndefined(ctx);
  const auto& calls = *static_cast<const WalkedCalls*>(JSObjectGetPrivate(const_cast<JSObjectRef>(arguments[Holder])));
  const CallInfo call{ctx, function, thisObject, {arguments, count}};
  try {
    Draw(calls, call);
  } catch (const js::Error& error) {
    *exception = error.toScriptValue(ctx);
  } catch (const std::exception& error) {
    *exception = js::makeError(ctx, "Error", error.what());
  } catch (...) {
    *exception = js::makeError(ctx, "Error", "native function failed");
  }
  return calls.undefined;
}

JSObjectRef walkedFunction(JSContextRef ctx, const char* name, JSObjectCallAsFunctionCallback callback) {
  const js::String text(name);
  return JSObjectMakeFunctionWithCallback(ctx, text.get(), callback);
}

// The canvas a script entry walked a call for. Its pixel array is the call's first argument,
// alive until the call returns: only the array's collection unregisters the canvas, and the
// registry keeps it until then.
CanvasSurface& walkedCanvas(const DrawStateReader& reader) { return *reader.walkedCanvas(); }

WalkedPatterns walkedPatterns(const CallInfo& call, size_t first) {
  if (call.arguments.size() <= first) return {};
  return {call.argument(first), call.argument(first + 1)};
}

// A path call whose arguments the script entry walked: (pixels, operation, path data, fill
// rule, state) and the patterns it found, if any. A walk that read everything and found no
// pattern leaves one engine call, the copied path's length: the lock is held only for more.
void walkedPathCall(const WalkedCalls& calls, const CallInfo& call) {
  const DrawStateReader& reader = *calls.reader;
  CanvasSurface& canvas = walkedCanvas(reader);
  std::optional<js::EngineLock> lock;
  if (!reader.walkedAlone()) lock.emplace(call.ctx);
  const WalkedPatterns patterns = walkedPatterns(call, kPathHolder + 1);
  const PathCall read =
      reader.readPathCall(call.ctx, call.argument(1), call.argument(2), call.argument(3), call.argument(4), &patterns);
  if (read.state.filterRequested) warnFilterOnce(call.ctx);
  drawPath(canvas, read.operation, read.path, read.evenOdd, read.state);
}

JSValueRef imageCall(const DrawStateReader& reader, const CallInfo& call) {
  auto canvas = requireCanvas(call, 0);
  // Sources too short for their size, or empty, draw nothing: no byte past them is read.
  auto image =
      imageOfPixels(typedBytesOf(call.ctx, call.argument(1)), std::trunc(number(call, 2)), std::trunc(number(call, 3)));
  DrawState state = stateOf(reader, call, 12);
  if (!image) return nullptr;
  const ImageRects rects{number(call, 4), number(call, 5), number(call, 6),  number(call, 7),
                         number(call, 8), number(call, 9), number(call, 10), number(call, 11)};
  drawImage(*canvas, image.get(), rects, state);
  return nullptr;
}

JSValueRef readCall(const CallInfo& call) {
  auto source = typedBytesOf(call.ctx, call.argument(0));
  auto destination = typedBytesOf(call.ctx, call.argument(7));
  auto error = readStraightPixels(source, number(call, 1), number(call, 2), number(call, 3), number(call, 4),
                                  number(call, 5), number(call, 6), destination);
  if (error) throw js::Error(*error);
  return nullptr;
}

JSValueRef premultiplyCall(const CallInfo& call) {
  auto bytes = typedBytesOf(call.ctx, call.argument(0));
  const bool inPlace = JSValueToBoolean(call.ctx, call.argument(1));
  JSObjectRef result = JSObjectMake(call.ctx, nullptr, nullptr);
  bool opaque;
  JSValueRef pixels;
  if (inPlace) {
    opaque = premultiplyPixels(bytes, bytes);
    pixels = call.argument(0);
  } else {
    auto copy = std::make_shared<std::vector<std::byte>>(std::max<size_t>(bytes.size(), 1));
    opaque = premultiplyPixels(bytes, {reinterpret_cast<uint8_t*>(copy->data()), bytes.size()});
    pixels = js::makeTypedArrayNoCopy(call.ctx, kJSTypedArrayTypeUint8Array, {copy->data(), bytes.size()}, [copy] {});
  }
  js::setProperty(call.ctx, result, "pixels", pixels);
  js::setProperty(call.ctx, result, "opaque", JSValueMakeBoolean(call.ctx, opaque));
  return result;
}

JSValueRef reachCall(const CallInfo& call) {
  auto reach = paintedPixelReach(typedBytesOf(call.ctx, call.argument(0)), number(call, 1), number(call, 2),
                                 number(call, 3), number(call, 4));
  if (reach.error) throw js::Error(*reach.error);
  return js::makeNumber(call.ctx, reach.value);
}

TextArguments textArguments(const CallInfo& call) {
  return {call.argument(1), call.argument(2), call.argument(3), call.argument(4),
          call.argument(5), call.argument(6), call.argument(7)};
}

JSValueRef textCall(const DrawStateReader& reader, TextLines& lines, const CallInfo& call, const TextCall& read,
                    CanvasSurface& canvas) {
  if (read.state.filterRequested) warnFilterOnce(call.ctx);
  if (read.gradientRefused) throw js::Error("2d: gradient text is not available in the native host yet");
  drawText(canvas, lines, read.stroke, read.text, read.font, read.x, read.y, read.maxWidth, read.state);
  return nullptr;
}

void walkedTextCall(const WalkedCalls& calls, const CallInfo& call) {
  const DrawStateReader& reader = *calls.reader;
  CanvasSurface& canvas = walkedCanvas(reader);
  std::optional<js::EngineLock> lock;
  if (!reader.walkedAlone()) lock.emplace(call.ctx);
  const WalkedPatterns patterns = walkedPatterns(call, kTextHolder + 1);
  textCall(reader, *calls.lines, call, reader.readTextCall(call.ctx, textArguments(call), &patterns), canvas);
}

void walkedClipCall(const WalkedCalls& calls, const CallInfo& call) {
  const DrawStateReader& reader = *calls.reader;
  CanvasSurface& canvas = walkedCanvas(reader);
  std::optional<js::EngineLock> lock;
  if (!reader.walkedAlone()) lock.emplace(call.ctx);
  const ClipCall read = reader.readClipCall(call.ctx, call.argument(1), call.argument(2), &kNoPatterns);
  clipPath(canvas, read.path, read.evenOdd);
}

// A canvas call reads its arguments and the draw state with many engine calls; holding the
// engine's lock once for the whole call makes each of them a nested acquire instead of a full
// one. A call without a result answers `undefined`, made once at install: it is an immediate
// value, not a collected one, so it stays valid for every later call.
js::NativeCallable underEngineLock(js::NativeCallable callable, JSValueRef undefined) {
  return [callable = std::move(callable), undefined](const CallInfo& call) -> JSValueRef {
    const js::EngineLock lock(call.ctx);
    const JSValueRef result = callable(call);
    return result != nullptr ? result : undefined;
  };
}

}  // namespace

void installCanvas2D(JSContextRef ctx, JSObjectRef native) {
  const JSValueRef undefined = JSValueMakeUndefined(ctx);
  auto add = [&](const char* name, js::NativeCallable callable) {
    js::setProperty(ctx, native, name, js::makeFunction(ctx, name, underEngineLock(std::move(callable), undefined)),
                    kJSPropertyAttributeNone);
  };
  // Shared by the drawing functions; it goes with the last of them.
  auto reader = std::make_shared<const DrawStateReader>(ctx);
  add("canvas2d", [reader](const CallInfo& call) { return makeCanvas(*reader, call); });
  add("c2dPattern", makePattern);
  // The realm's laid-out text lines, for its own thread, as every canvas function is.
  auto lines = std::make_shared<TextLines>();
  // c2dPath, c2dText and c2dClip are script entries that walk their arguments and call one of
  // these: `whole` for pixels they do not know or a call made while a walk is under way,
  // `walked` to draw what their walk wrote.
  auto function = [&](const char* name, js::NativeCallable callable) {
    return js::makeFunction(ctx, name, std::move(callable));
  };
  const CanvasEntries whole{
      function("c2dPath",
               underEngineLock([reader](const CallInfo& call) { return pathCall(*reader, call); }, undefined)),
      function("c2dText", underEngineLock(
                              [reader, lines](const CallInfo& call) {
                                auto canvas = requireCanvas(call, 0);
                                return textCall(*reader, *lines, call,
                                                reader->readTextCall(call.ctx, textArguments(call)), *canvas);
                              },
                              undefined)),
      function("c2dClip", underEngineLock(
                              [reader](const CallInfo& call) -> JSValueRef {
                                auto canvas = requireCanvas(call, 0);
                                const ClipCall read =
                                    reader->readClipCall(call.ctx, call.argument(1), call.argument(2));
                                clipPath(*canvas, read.path, read.evenOdd);
                                return nullptr;
                              },
                              undefined))};
  const CanvasEntries walked{walkedFunction(ctx, "c2dPath", walkedCallback<kPathHolder, walkedPathCall>),
                             walkedFunction(ctx, "c2dText", walkedCallback<kTextHolder, walkedTextCall>),
                             walkedFunction(ctx, "c2dClip", walkedCallback<kClipHolder, walkedClipCall>)};
  auto held = std::make_unique<WalkedCalls>(WalkedCalls{reader, lines, undefined});
  const JSObjectRef holder = JSObjectMake(ctx, walkedCallsClass(), held.get());
  held.release();  // owned by the holder now; its class's finalize frees it
  const CanvasEntries entries = reader->entries(ctx, whole, walked, holder);
  js::setProperty(ctx, native, "c2dPath", entries.path, kJSPropertyAttributeNone);
  js::setProperty(ctx, native, "c2dClip", entries.clip, kJSPropertyAttributeNone);
  add("c2dSave", [](const CallInfo& call) -> JSValueRef {
    if (auto canvas = canvasOf(call, 0)) canvas->save();
    return nullptr;
  });
  add("c2dRestore", [](const CallInfo& call) -> JSValueRef {
    if (auto canvas = canvasOf(call, 0)) canvas->restore();
    return nullptr;
  });
  add("c2dImage", [reader](const CallInfo& call) { return imageCall(*reader, call); });
  js::setProperty(ctx, native, "c2dText", entries.text, kJSPropertyAttributeNone);
  add("c2dEncode", [](const CallInfo& call) -> JSValueRef {
    auto canvas = requireCanvas(call, 0);
    std::optional<double> quality;
    if (JSValueIsNumber(call.ctx, call.argument(4))) quality = numberOf(call.ctx, call.argument(4));
    auto encoded = encodeCanvas(*canvas, textOf(call.ctx, call.argument(3)), quality);
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(encoded.bytes));
    if (bytes->empty()) bytes->push_back(0), bytes->clear();
    JSValueRef items[] = {
        js::makeString(call.ctx, encoded.mime),
        js::makeTypedArrayNoCopy(call.ctx, kJSTypedArrayTypeUint8Array,
                                 {reinterpret_cast<std::byte*>(bytes->data()), bytes->size()}, [bytes] {})};
    return JSObjectMakeArray(call.ctx, 2, items, nullptr);
  });
  add("c2dRead", readCall);
  add("measureText", [lines](const CallInfo& call) -> JSValueRef {
    auto metrics = measureText(*lines, textOf(call.ctx, call.argument(0)), fontOf(call.ctx, call.argument(1)));
    JSValueRef items[9];
    for (size_t i = 0; i < 9; ++i) items[i] = js::makeNumber(call.ctx, metrics[i]);
    return JSObjectMakeArray(call.ctx, 9, items, nullptr);
  });
  add("premultiply", premultiplyCall);
  add("paintedPixelReach", reachCall);
}

}  // namespace tarvo::realm::canvas
