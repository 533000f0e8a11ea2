// Pointer input for embedded documents and the page: clicks, scrolling and magnification, as
// events dispatched in the target's document, or as real pointer events where the page asks for
// "native" input.

#include "tarvo/product/webviews/native_pointer.h"
#include "tarvo/product/webviews/web_view_binding.h"
#include "tarvo/product/webviews/web_view_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarvo::webviews {
namespace {

// Mouse and pointer events of the given kinds at (x, y) CSS pixels, on the element there.
constexpr const char* mouseEventsScript = R"JS((function (x, y, kinds) {
  var target = document.elementFromPoint(x, y) || document.documentElement;
  kinds.forEach(function (kind) {
    var pointer = kind.indexOf('pointer') === 0;
    var init = { bubbles: true, cancelable: true, composed: true, view: window, clientX: x, clientY: y,
      screenX: x, screenY: y, button: 0, buttons: /down$/.test(kind) ? 1 : 0, detail: /move$/.test(kind) ? 0 : 1 };
    if (pointer) { init.pointerId = 1; init.pointerType = 'mouse'; init.isPrimary = true; }
    target.dispatchEvent(pointer ? new PointerEvent(kind, init) : new MouseEvent(kind, init));
    if (kind === 'mousedown' && typeof target.focus === 'function') target.focus();
  });
})(%x, %y, %kinds))JS";

// A wheel event at (x, y); unless the page takes it, the nearest scrollable box (or the page)
// scrolls so that the content follows the finger.
constexpr const char* wheelScript = R"JS((function (x, y, dx, dy) {
  var target = document.elementFromPoint(x, y) || document.documentElement;
  var wheel = new WheelEvent('wheel', { bubbles: true, cancelable: true, composed: true, view: window,
    clientX: x, clientY: y, deltaX: -dx, deltaY: -dy, deltaMode: 0 });
  if (!target.dispatchEvent(wheel)) return;
  for (var node = target; node && node !== document.body && node !== document.documentElement; node = node.parentElement) {
    var style = getComputedStyle(node);
    if (/(auto|scroll)/.test(style.overflowX + ' ' + style.overflowY)
        && (node.scrollHeight > node.clientHeight || node.scrollWidth > node.clientWidth)) {
      node.scrollBy(-dx, -dy);
      return;
    }
  }
  window.scrollBy(-dx, -dy);
})(%x, %y, %dx, %dy))JS";

std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", std::isfinite(value) ? value : 0.0);
  return text;
}

std::string substitute(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values)
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  return text;
}

void runIn(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void domMouse(WebKitWebView* view, PagePoint local, double zoom, const char* kinds) {
  // Longest keys first: "%x" is a prefix of nothing else here.
  runIn(view, substitute(mouseEventsScript,
                         {{"%kinds", kinds}, {"%x", number(local.x / zoom)}, {"%y", number(local.y / zoom)}}));
}

// Halves away from zero, as wheel deltas are made.
double wheelDelta(double value) { return std::round(value); }

}  // namespace

TarvoWebViewHost::InputTarget TarvoWebViewHost::targetFor(PagePoint point, bool underPoint) const {
  auto binding = pointerBinding_.lock();
  if (!binding && !pointerOnPage_ && underPoint) binding = bindingAt(point);
  if (binding && binding->document && binding->geometry) {
    return {binding->document.get(),
            {point.x - binding->geometry->rect.x, point.y - binding->geometry->rect.y},
            webkit_web_view_get_zoom_level(binding->document.get())};
  }
  return {web_, point, web_ ? webkit_web_view_get_zoom_level(web_) : 1};
}

void TarvoWebViewHost::pointer(const nlohmann::json& value, HostReply reply) {
  if (value.is_object() && value.value("phase", nlohmann::json()) == "down" && !sequence_.active())
    nativeInput_ = value.value("input", nlohmann::json()) == "native";
  auto error = sequence_.handle(value, *this);
  reply(nullptr, error);
}

void TarvoWebViewHost::sequenceStarted(PagePoint point) {
  auto binding = bindingAt(point);
  pointerBinding_ = binding;
  pointerOnPage_ = binding == nullptr;
  auto target = targetFor(point, false);
  if (!target.view) return;
  if (nativeInput_ && nativePointer(GTK_WIDGET(target.view), target.local.x, target.local.y, NativePointerAction::move))
    return;
  domMouse(target.view, target.local, target.zoom, "['pointermove', 'mousemove']");
}

void TarvoWebViewHost::sequenceEnded() {
  pointerBinding_.reset();
  pointerOnPage_ = false;
}

void TarvoWebViewHost::click(PagePoint point) {
  auto target = targetFor(point, true);
  if (!target.view) return;
  if (nativeInput_) {
    GtkWidget* widget = GTK_WIDGET(target.view);
    if (nativePointer(widget, target.local.x, target.local.y, NativePointerAction::move) &&
        nativePointer(widget, target.local.x, target.local.y, NativePointerAction::press) &&
        nativePointer(widget, target.local.x, target.local.y, NativePointerAction::release))
      return;
  }
  domMouse(target.view, target.local, target.zoom,
           "['pointermove', 'mousemove', 'pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click']");
}

void TarvoWebViewHost::scroll(double dx, double dy, PagePoint point) {
  // The sequence's view, or the page (not the view under the point).
  auto target = targetFor(point, false);
  if (!target.view) return;
  const double wheelX = wheelDelta(dx);
  const double wheelY = wheelDelta(dy);
  if (nativeInput_ && nativeWheel(GTK_WIDGET(target.view), target.local.x, target.local.y, wheelX, wheelY)) return;
  runIn(target.view, substitute(wheelScript, {{"%dx", number(wheelX / target.zoom)},
                                              {"%dy", number(wheelY / target.zoom)},
                                              {"%x", number(target.local.x / target.zoom)},
                                              {"%y", number(target.local.y / target.zoom)}}));
}

void TarvoWebViewHost::gesture(GestureType type, GesturePhase phase, double delta, PagePoint) {
  // Magnification becomes the document's zoom; the page itself does not magnify, and web views
  // here have no rotation.
  auto binding = pointerBinding_.lock();
  if (!binding || !binding->document || type != GestureType::magnify || phase != GesturePhase::changed) return;
  WebKitWebView* document = binding->document.get();
  const double zoom = std::clamp(webkit_web_view_get_zoom_level(document) * (1 + delta), 0.25, 5.0);
  webkit_web_view_set_zoom_level(document, zoom);
}

}  // namespace tarvo::webviews
