// Reading the revision marker from the page. WebKitGTK does not show its layer tree to the UI
// process, so the marker element's computed transform stands for its presented layer, read in
// a script world of our own so that page scripts cannot stand in for the engine's answers.

#include "tarvo/desktop/host/desktop_web_view.h"
#include "json/BoundedJSON.h"

namespace tarvo {

std::string markerReadingScript(const std::string& marker, const std::vector<HolderQuery>& holders) {
  nlohmann::json holderList = nlohmann::json::array();
  for (const auto& query : holders)
    holderList.push_back({{"holder", query.holder}, {"duration", query.durationSeconds}});
  // JSON texts are valid script literals; the marker and holder ids never become code.
  return "(() => {\n"
         "const marker = " +
         nlohmann::json(marker).dump() +
         ";\n"
         "const holders = " +
         holderList.dump() +
         ";\n"
         R"JS(
const matrixOf = element => {
  const text = getComputedStyle(element).transform;
  if (!text || text === 'none') return null;
  try { return new DOMMatrixReadOnly(text); } catch (_) { return null; }
};
const components = m => [m.m11, m.m12, m.m13, m.m14, m.m21, m.m22, m.m23, m.m24,
                         m.m31, m.m32, m.m33, m.m34, m.m41, m.m42, m.m43, m.m44];
const describe = (element, m) => {
  const box = element.getBoundingClientRect();
  const style = getComputedStyle(element);
  return {id: element.id || null, name: element.id ? `${element.localName} id='${element.id}'` : element.localName,
          className: element.constructor.name, bounds: [box.x, box.y, box.width, box.height],
          hidden: style.visibility === 'hidden' || style.display === 'none', opacity: Number(style.opacity),
          transform: components(m), sublayers: []};
};
let found = null;
const root = document.getElementById(marker);
if (root) {
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
  for (let element = walk.currentNode; element; element = walk.nextNode()) {
    const m = matrixOf(element);
    if (m && m.m43 >= 1) { found = {m33: m.m33, m43: m.m43, description: describe(element, m)}; break; }
  }
}
const now = document.timeline ? document.timeline.currentTime : null;
const ago = {};
for (const {holder, duration} of holders) {
  search: for (let element = document.getElementById(holder); element && now !== null; element = element.parentElement) {
    for (const animation of element.getAnimations().reverse()) {
      const effect = animation.effect;
      if (!effect || animation.startTime === null || typeof effect.getKeyframes !== 'function') continue;
      if (!effect.getKeyframes().some(frame => 'transform' in frame)) continue;
      const rate = Math.abs(animation.playbackRate) || 1;
      if (Math.abs(effect.getComputedTiming().duration / 1000 / rate - duration) >= 0.001) continue;
      ago[holder] = (now - animation.startTime) / 1000;
      break search;
    }
  }
}
return JSON.stringify({found, ago});
})())JS";
}

MarkerReading parseMarkerReading(const std::string& text, double hostNow) {
  MarkerReading reading;
  auto json = tarvo::parseJSON(text);
  if (!json.is_object()) return reading;
  auto found = json.find("found");
  if (found != json.end() && found->is_object() && (*found)["m33"].is_number() && (*found)["m43"].is_number()) {
    reading.m33 = (*found)["m33"].get<double>();
    reading.m43 = (*found)["m43"].get<double>();
    reading.found = isRevisionTransform(reading.m43);
    reading.description = found->value("description", nlohmann::json());
  }
  auto ago = json.find("ago");
  if (ago != json.end() && ago->is_object()) {
    for (const auto& [holder, seconds] : ago->items()) {
      // The page's clock and the host's run at the same rate; the start is how long ago it was.
      if (seconds.is_number()) reading.holderStarts[holder] = hostNow - seconds.get<double>();
    }
  }
  return reading;
}

}  // namespace tarvo
