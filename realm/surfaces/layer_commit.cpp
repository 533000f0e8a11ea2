/*
 * Turns a layer tree into one property list for the layer host and reads such a list back. A
 * short-lived Writer walks the tree from the root, writes the values that differ from the
 * defaults, and collects the pixel buffers the host has not been told about.
 * LayerCommitWriter::write wraps that walk: it first removes dead buffers from the map it keeps
 * between commits, then puts the tree, the new buffers and the dead ids into one message.
 * readLayerCommit goes the other way and fills omitted keys with defaults, so the two halves must
 * change together.
 */
#include "realm/surfaces/layer_commit.h"

#include <cmath>

#include "realm/channel/message_fields.h"
#include "realm/layers/media_time.h"
#include "realm/surfaces/tarvo_surface_layer.h"

namespace tarvo::realm {
namespace {

plist::Array numbers(std::initializer_list<double> values) {
  plist::Array out;
  for (double v : values) out.emplace_back(v);
  return out;
}

plist::Array rectValue(const LayerRect& r) { return numbers({r.x, r.y, r.width, r.height}); }
plist::Array radiiValue(const CornerRadii& r) { return numbers({r[0], r[1], r[2], r[3]}); }

plist::Dictionary shadowValue(const LayerShadow& s) {
  return {{"color", numbers({s.color[0], s.color[1], s.color[2], s.color[3]})},
          {"d", numbers({s.dx, s.dy})},
          {"radius", s.radius},
          {"spread", s.spread},
          {"shape", rectValue(s.shape)},
          {"shapeRadii", radiiValue(s.shapeRadii)},
          {"outline", rectValue(s.outline)},
          {"outlineRadii", radiiValue(s.outlineRadii)}};
}

plist::Dictionary motionValue(const MotionAnimation& m) {
  plist::Array frames;
  for (const MotionFrame& f : m.frames)
    frames.emplace_back(numbers({f.offset, f.scale, f.tx, f.ty, f.rotation, f.opacity}));
  plist::Dictionary out{{"frames", std::move(frames)}, {"duration", m.duration},
                        {"begin", m.beginTime},        {"speed", m.speed},
                        {"offset", m.timeOffset},      {"rotates", m.rotates}};
  // Property lists have no infinity: a motion that repeats forever has no count.
  if (std::isfinite(m.repeatCount)) out["repeat"] = m.repeatCount;
  return out;
}

// Moments already over are left out: the host would ignore them, and a layer keeps them.
plist::Array translationsValue(const std::map<std::string, LayerAnimation>& animations, double now) {
  plist::Array out;
  // The end moment itself counts as over: an animation with begin 10 and duration 0.5 is written
  // at 10.4 but not at 10.5.
  for (const auto& [key, a] : animations)
    if (a.beginTime + a.duration > now)
      out.emplace_back(plist::Dictionary{{"from", numbers({a.from.x, a.from.y})},
                                         {"to", numbers({a.to.x, a.to.y})},
                                         {"begin", a.beginTime},
                                         {"duration", a.duration}});
  return out;
}

// Serves one commit. The clock is read once in the constructor, so the whole tree is judged
// against the same moment. It holds references to the map and the commit and must not outlive
// either.
class Writer {
 public:
  Writer(std::map<uint64_t, std::weak_ptr<const SurfaceBuffer>>& known, LayerCommit& commit)
      : known_(known), commit_(commit), now_(mediaTime()) {}

  plist::Dictionary layer(const Layer& layer) {
    plist::Dictionary out{{"f", rectValue(layer.frame)}};
    // The centre is the default anchor in HostedLayer, so it is left out. Changing one default
    // without the other would shift layers on the host.
    if (layer.anchorPoint.x != 0.5 || layer.anchorPoint.y != 0.5)
      out["a"] = numbers({layer.anchorPoint.x, layer.anchorPoint.y});
    if (!layer.animations().empty()) {
      plist::Array moments = translationsValue(layer.animations(), now_);
      // The key is also left out when the layer has animations but all of them are over.
      if (!moments.empty()) out["anim"] = std::move(moments);
    }
    // A plain Layer carries only frame, anchor, animations and sublayers; the remaining keys exist
    // for SurfaceSublayer and types derived from it.
    if (auto* s = dynamic_cast<const SurfaceSublayer*>(&layer)) properties(*s, out);
    if (!layer.sublayers().empty()) {
      plist::Array sub;
      // Depth first and in sublayer order, which the reader keeps. A parent's buffer is listed
      // before those of its children, because properties() has already run.
      for (const auto& child : layer.sublayers()) sub.emplace_back(this->layer(*child));
      out["sub"] = std::move(sub);
    }
    return out;
  }

  plist::Array buffers;

 private:
  void properties(const SurfaceSublayer& s, plist::Dictionary& out) {
    if (s.hidden) out["h"] = true;
    if (s.opacity != 1) out["o"] = s.opacity;
    if (s.zPosition != 0) out["z"] = s.zPosition;
    if (s.masksToBounds) out["m"] = true;
    if (s.cornerRadius != 0) out["cr"] = s.cornerRadius;
    if (s.angle != 0) out["ang"] = s.angle;
    if (s.maskRect) out["mr"] = rectValue(*s.maskRect);
    if (s.maskRadii) out["mq"] = radiiValue(*s.maskRadii);
    if (s.blur > 0) out["bl"] = s.blur;
    if (s.shadow) out["sh"] = shadowValue(*s.shadow);
    if (s.motion) out["mo"] = motionValue(*s.motion);
    std::shared_ptr<const SurfaceBuffer> contents = s.contents;
    uint64_t serial = s.contentsSerial;
    // A surface layer shows its current texture, so that texture and its version replace the plain
    // contents and contentsSerial fields.
    if (auto* surface = dynamic_cast<const TarvoSurfaceLayer*>(&s)) {
      contents = surface->shownTexture();
      serial = uint64_t(surface->version());
    }
    if (contents) {
      // Both numbers travel as doubles, which hold whole numbers exactly up to 2^53.
      out["c"] = numbers({double(contents->id()), double(serial)});
      // The insertion succeeds only for an id not yet in the map, so a buffer used by two layers,
      // or sent in an earlier commit, is not sent again. The map holds weak pointers and so does
      // not keep pixels alive.
      if (known_.emplace(contents->id(), contents).second) {
        // These three lists grow together: entry n of "buffers" belongs to descriptor n. Holding
        // the buffer in the commit keeps its descriptor open, since the buffer's destructor closes
        // it.
        buffers.emplace_back(plist::Dictionary{
            {"b", int64_t(contents->id())}, {"w", int64_t(contents->width())}, {"h", int64_t(contents->height())}});
        commit_.descriptors.push_back(contents->fd());
        commit_.buffers.push_back(contents);
      }
    }
  }

  std::map<uint64_t, std::weak_ptr<const SurfaceBuffer>>& known_;
  LayerCommit& commit_;
  double now_;
};

// Accepts real and integer values alike and reads anything missing or mistyped as 0, so a
// rectangle sent as [5, 7.5] becomes x 5, y 7.5, width 0, height 0.
double at(const plist::Array& a, size_t i) {
  if (i >= a.size()) return 0;
  if (auto* d = a[i].as<double>()) return *d;
  if (auto* n = a[i].as<int64_t>()) return double(*n);
  return 0;
}

LayerRect readRect(const plist::Array* a) {
  return a ? LayerRect{at(*a, 0), at(*a, 1), at(*a, 2), at(*a, 3)} : LayerRect{};
}
CornerRadii readRadii(const plist::Array* a) {
  return a ? CornerRadii{at(*a, 0), at(*a, 1), at(*a, 2), at(*a, 3)} : CornerRadii{};
}

// The root has depth 0 and children are read while depth is below 16, so at most 17 levels are
// kept.
HostedLayer readLayer(const plist::Dictionary& d, int depth) {
  HostedLayer out;
  out.frame = readRect(plist::find<plist::Array>(d, "f"));
  if (auto* a = plist::find<plist::Array>(d, "a")) out.anchor = {at(*a, 0), at(*a, 1)};
  out.hidden = boolField(d, "h");
  // Each fallback must equal the value at which properties() omits the key. With 0 here, every
  // fully opaque layer would arrive invisible.
  out.opacity = realField(d, "o", 1);
  out.zPosition = realField(d, "z", 0);
  out.masksToBounds = boolField(d, "m");
  out.cornerRadius = realField(d, "cr", 0);
  out.angle = realField(d, "ang", 0);
  if (auto* r = plist::find<plist::Array>(d, "mr")) out.maskRect = readRect(r);
  if (auto* r = plist::find<plist::Array>(d, "mq")) out.maskRadii = readRadii(r);
  out.blur = realField(d, "bl", 0);
  if (auto* s = plist::find<plist::Dictionary>(d, "sh")) {
    LayerShadow shadow;
    if (auto* c = plist::find<plist::Array>(*s, "color")) shadow.color = {at(*c, 0), at(*c, 1), at(*c, 2), at(*c, 3)};
    if (auto* o = plist::find<plist::Array>(*s, "d")) shadow.dx = at(*o, 0), shadow.dy = at(*o, 1);
    shadow.radius = realField(*s, "radius");
    shadow.spread = realField(*s, "spread");
    shadow.shape = readRect(plist::find<plist::Array>(*s, "shape"));
    shadow.shapeRadii = readRadii(plist::find<plist::Array>(*s, "shapeRadii"));
    shadow.outline = readRect(plist::find<plist::Array>(*s, "outline"));
    shadow.outlineRadii = readRadii(plist::find<plist::Array>(*s, "outlineRadii"));
    out.shadow = shadow;
  }
  // Contents need exactly the pair of buffer id and serial; with any other length the layer has
  // none.
  if (auto* c = plist::find<plist::Array>(d, "c"); c && c->size() == 2)
    out.contents = std::pair<uint64_t, uint64_t>{uint64_t(at(*c, 0)), uint64_t(at(*c, 1))};
  if (auto* m = plist::find<plist::Dictionary>(d, "mo")) {
    MotionAnimation motion;
    if (auto* frames = plist::find<plist::Array>(*m, "frames"))
      for (const plist::Value& v : *frames)
        if (auto* f = v.as<plist::Array>())
          motion.frames.push_back({at(*f, 0), at(*f, 1), at(*f, 2), at(*f, 3), at(*f, 4), at(*f, 5)});
    // The six numbers of a frame are positional and follow the order in motionValue(): offset,
    // scale, tx, ty, rotation, opacity.
    motion.duration = realField(*m, "duration");
    motion.beginTime = realField(*m, "begin");
    motion.speed = realField(*m, "speed", 1);
    motion.timeOffset = realField(*m, "offset");
    motion.rotates = boolField(*m, "rotates");
    // The writer omits a count that is not finite, so a missing key must leave the struct's own
    // default rather than read as 0.
    if (m->contains("repeat")) motion.repeatCount = realField(*m, "repeat");
    out.motion = std::move(motion);
  }
  if (auto* anims = plist::find<plist::Array>(d, "anim"))
    for (const plist::Value& v : *anims)
      if (auto* a = v.as<plist::Dictionary>()) {
        LayerAnimation animation;
        if (auto* f = plist::find<plist::Array>(*a, "from")) animation.from = {at(*f, 0), at(*f, 1), 0};
        if (auto* t = plist::find<plist::Array>(*a, "to")) animation.to = {at(*t, 0), at(*t, 1), 0};
        // The message has no flag for this; the entries under "anim" are additive by agreement,
        // and only x and y cross.
        animation.additive = true;
        animation.beginTime = realField(*a, "begin");
        animation.duration = realField(*a, "duration");
        out.translations.push_back(animation);
      }
  // A tree deeper than any we build is cut off rather than followed without end.
  if (depth < 16)
    if (auto* sub = plist::find<plist::Array>(d, "sub"))
      for (const plist::Value& v : *sub)
        if (auto* child = v.as<plist::Dictionary>()) out.sublayers.push_back(readLayer(*child, depth + 1));
  return out;
}

}  // namespace

LayerCommit LayerCommitWriter::write(uint32_t contextId, const Layer& root) {
  LayerCommit commit;
  Writer writer(known_, commit);
  // Buffers that died since the last commit: the host unmaps them. (A buffer made
  // after one died never reuses its id.)
  plist::Array gone;
  // Erasing while reporting means an id is announced as gone once. After reset() the map is empty,
  // so earlier buffers are no longer reported.
  std::erase_if(known_, [&](const auto& item) {
    if (!item.second.expired()) return false;
    gone.emplace_back(int64_t(item.first));
    return true;
  });
  // The walk has to finish before the message is built, because it fills writer.buffers along with
  // the commit's descriptors and buffers.
  plist::Dictionary rootValue = writer.layer(root);
  commit.message = {{"op", "layers"},
                    {"id", int64_t(contextId)},
                    {"root", std::move(rootValue)},
                    {"buffers", std::move(writer.buffers)},
                    {"gone", std::move(gone)}};
  return commit;
}

std::optional<HostedCommit> readLayerCommit(const plist::Dictionary& message) {
  if (stringField(message, "op") != "layers") return std::nullopt;
  auto* root = plist::find<plist::Dictionary>(message, "root");
  // A message without a root is refused as a whole, whereas missing "buffers" or "gone" simply
  // read as empty lists.
  if (!root) return std::nullopt;
  HostedCommit commit;
  commit.contextId = uint32_t(integerField(message, "id"));
  commit.root = readLayer(*root, 0);
  if (auto* buffers = plist::find<plist::Array>(message, "buffers"))
    for (const plist::Value& v : *buffers)
      if (auto* b = v.as<plist::Dictionary>())
        commit.buffers.push_back(
            {uint64_t(integerField(*b, "b")), uint32_t(integerField(*b, "w")), uint32_t(integerField(*b, "h"))});
  if (auto* gone = plist::find<plist::Array>(message, "gone"))
    for (const plist::Value& v : *gone)
      if (auto* id = v.as<int64_t>()) commit.gone.push_back(uint64_t(*id));
  return commit;
}

}  // namespace tarvo::realm
