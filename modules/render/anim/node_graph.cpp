/*
 * Keeps a graph of nodes made from script configs: a config is validated whole before its node
 * exists, and nodes are then linked, given values, fed by events and evaluated at a given time.
 * nodes_ owns nodes by id, while allNodes_ holds weak references, so a dropped node that a parent
 * still holds stays known. Calls that create, link, set or read nodes clear error_ first, so a
 * failure must be read before the next call. Connecting queues nodes in updated_, and step then
 * runs the update.
 */
#include "anim/node_graph.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "anim/anim_records.h"

namespace tarvo::render::anim {
namespace {

constexpr std::array<std::string_view, 21> kTypes = {
    "props",  "style", "transform", "value",      "block",     "cond",      "op",
    "set",    "debug", "clock",     "clockStart", "clockStop", "clockTest", "call",
    "bezier", "event", "always",    "concat",     "param",     "func",      "callfunc"};
constexpr std::array<std::string_view, 15> kUnary = {"sqrt", "log",   "sin", "cos",  "tan",   "acos", "asin",   "atan",
                                                     "exp",  "round", "abs", "ceil", "floor", "not",  "defined"};
constexpr std::array<std::string_view, 6> kComparison = {"lessThan", "eq",          "greaterThan",
                                                         "lessOrEq", "greaterOrEq", "neq"};
constexpr std::array<std::string_view, 10> kFolding = {"add",    "sub", "multiply", "divide", "pow",
                                                       "modulo", "max", "min",      "and",    "or"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

struct TypeRules {
  std::string_view type;
  std::vector<std::string_view> singles;
  std::vector<std::string_view> lists;
};

// The members that must be node references, by type. props, style, transform and event have their
// own checks in validate; value, clock and param are accepted on the type name alone.
const std::vector<TypeRules>& rules() {
  static const std::vector<TypeRules> table = {
      {"block", {}, {"block"}},     {"cond", {"cond", "ifBlock"}, {}},
      {"op", {}, {"input"}},        {"set", {"what", "value"}, {}},
      {"debug", {"value"}, {}},     {"clockStart", {"clock"}, {}},
      {"clockStop", {"clock"}, {}}, {"clockTest", {"clock"}, {}},
      {"call", {}, {"input"}},      {"bezier", {"input"}, {}},
      {"always", {"what"}, {}},     {"concat", {}, {"input"}},
      {"func", {"what"}, {}},       {"callfunc", {"what"}, {"args", "params"}},
  };
  return table;
}

std::string stringMember(const NodeValue& config, std::string_view key) {
  const NodeValue& v = memberOf(config, key);
  return v.kind == value_kind::kString ? v.string : std::string();
}

// The reason a config is refused; empty when it is accepted.
std::string validate(const NodeValue& config) {
  if (config.kind != value_kind::kObject) return "expected a node config";
  const std::string type = stringMember(config, "type");
  if (!among(kTypes, type)) return "unsupported node type: " + type;
  const TypeRules* rule = nullptr;
  for (const TypeRules& r : rules())
    if (r.type == type) rule = &r;
  // References are checked by form only, as validate cannot see nodes_; a config may name a node
  // that does not exist yet.
  if (rule != nullptr)
    for (std::string_view key : rule->singles)
      if (!isNodeReference(memberOf(config, key))) return "invalid " + std::string(key) + " reference";
  if (type == "cond") {
    const NodeValue& otherwise = memberOf(config, "elseBlock");
    if (otherwise.kind != value_kind::kUndefined && !isNodeReference(otherwise)) return "invalid elseBlock reference";
  }
  if (rule != nullptr)
    for (std::string_view key : rule->lists) {
      const NodeValue& list = memberOf(config, key);
      // An empty list passes here; op adds a minimum below.
      if (list.kind != value_kind::kArray) return "expected " + std::string(key) + " references";
      for (const NodeValue& item : list.array)
        if (!isNodeReference(item)) return "invalid " + std::string(key) + " reference";
    }
  if (type == "props" || type == "style") {
    const NodeValue& map = memberOf(config, type);
    if (map.kind != value_kind::kObject) return "expected " + type + " map";
    for (const auto& member : map.object)
      if (!isNodeReference(member.second)) return "invalid property reference";
  } else if (type == "transform") {
    const NodeValue& list = memberOf(config, "transform");
    if (list.kind != value_kind::kArray) return "expected transform array";
    for (const NodeValue& item : list.array) {
      if (item.kind != value_kind::kObject || item.object.empty() ||
          memberOf(item, "property").kind != value_kind::kString)
        return "invalid transform property";
      const NodeValue& id = memberOf(item, "nodeID");
      if (id.kind != value_kind::kUndefined && !isNodeReference(id)) return "invalid transform reference";
    }
  } else if (type == "callfunc") {
    if (memberOf(config, "args").array.size() != memberOf(config, "params").array.size())
      return "function argument count differs from parameter count";
  } else if (type == "event") {
    const NodeValue& mappings = memberOf(config, "argMapping");
    if (mappings.kind != value_kind::kArray) return "expected event mapping";
    // The last item is the target node and those before it are member names; a mapping with only a
    // target passes on the whole payload.
    for (const NodeValue& mapping : mappings.array) {
      if (mapping.kind != value_kind::kArray || mapping.array.empty() || !isNodeReference(mapping.array.back()))
        return "invalid event target";
      for (std::size_t i = 0; i + 1 < mapping.array.size(); ++i)
        if (mapping.array[i].kind != value_kind::kString) return "invalid event path";
    }
  } else if (type == "op") {
    const std::string op = stringMember(config, "op");
    const bool comparison = among(kComparison, op);
    if (!among(kUnary, op) && !comparison && !among(kFolding, op)) return "unsupported operator: " + op;
    // lessThan with one input is refused, add with one is accepted.
    if (memberOf(config, "input").array.size() < (comparison ? 2u : 1u)) return "operator has too few inputs";
  } else if (type == "bezier") {
    for (std::string_view key : {"mX1", "mY1", "mX2", "mY2"}) {
      const NodeValue& v = memberOf(config, key);
      if (v.kind != value_kind::kNumber || !std::isfinite(v.number)) return "invalid bezier control point";
    }
  }
  return {};
}

// Drops every occurrence, so one disconnect undoes repeated connects of the same pair.
template <typename List>
void removeAll(List& list, const GraphNode* node) {
  list.erase(std::remove_if(list.begin(), list.end(), [node](const NodeRef& n) { return n.get() == node; }),
             list.end());
}

}  // namespace

// Goes through allNodes_ because dropped nodes in a cycle are no longer in nodes_. The locked
// reference keeps each node alive while its list is emptied.
NodeGraph::~NodeGraph() {
  // Children lists first: nodes that refer to each other are released too.
  for (const auto& weak : allNodes_)
    if (NodeRef node = weak.lock())
      while (!node->children.empty()) node->children.pop_back();
}

// Keeps the first failure only, so a later one cannot hide the cause. The false result lets a
// caller fail and return in one statement.
bool NodeGraph::fail(const std::string& message) {
  if (error_.empty()) error_ = "Reanimated: " + message;
  return false;
}

NodeRef NodeGraph::find(std::int32_t id) {
  const auto it = nodes_.find(id);
  if (it == nodes_.end()) {
    fail("node " + std::to_string(id) + " does not exist");
    return nullptr;
  }
  return it->second;
}

std::size_t NodeGraph::liveNodeCount() const {
  return static_cast<std::size_t>(
      std::count_if(allNodes_.begin(), allNodes_.end(), [](const auto& weak) { return !weak.expired(); }));
}

void NodeGraph::createNode(std::int32_t id, NodeValue config) {
  error_.clear();
  const std::string refused = validate(config);
  if (!refused.empty()) {
    fail(refused);
    return;
  }
  auto node = std::make_shared<GraphNode>();
  node->id = id;
  // The type and value are read before config is moved away, and the weak reference is stored
  // before node itself is moved.
  node->type = stringMember(config, "type");
  node->value = memberOf(config, "value");
  node->config = std::move(config);
  allNodes_.push_back(node);
  // An id already in use now maps to the new node; parents that held the old one keep it.
  nodes_[id] = std::move(node);
}

// Takes the node out of the map, the clocks and the update queue. A parent may still hold it, so
// running and view are reset as well. An unknown id is ignored without an error.
void NodeGraph::dropNode(std::int32_t id) {
  error_.clear();
  const auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  GraphNode* node = it->second.get();
  node->running = 0;
  node->view = -1;
  // Both removals must precede the erase below, which may free the node and leave the raw pointer
  // dangling.
  removeAll(runningClocks_, node);
  removeAll(updated_, node);
  nodes_.erase(it);
  allNodes_.erase(std::remove_if(allNodes_.begin(), allNodes_.end(), [](const auto& weak) { return weak.expired(); }),
                  allNodes_.end());
}

// Resets the stamp of the current context only and queues the node, which updated_ may then hold
// more than once.
void NodeGraph::touch(const NodeRef& node) {
  node->stamps[context_] = 0;
  noteKey(node, context_);
  updated_.push_back(node);
}

void NodeGraph::connectNodes(std::int32_t parent, std::int32_t child) {
  error_.clear();
  // Both lookups run even if the first fails; with both ids missing, the error names the parent.
  const NodeRef p = find(parent);
  const NodeRef c = find(child);
  if (!p || !c) return;
  p->children.push_back(c);
  touch(c);
}

void NodeGraph::disconnectNodes(std::int32_t parent, std::int32_t child) {
  error_.clear();
  const NodeRef p = find(parent);
  const NodeRef c = find(child);
  if (!p || !c) return;
  removeAll(p->children, c.get());
}

void NodeGraph::connectNodeToView(std::int32_t id, std::int32_t view) {
  error_.clear();
  const NodeRef node = find(id);
  if (!node) return;
  if (node->type != "props") {
    fail("view connection requires a props node");
    return;
  }
  node->view = view;
  touch(node);
}

void NodeGraph::disconnectNodeFromView(std::int32_t id) {
  error_.clear();
  if (const NodeRef node = find(id)) node->view = -1;
}

void NodeGraph::setValue(std::int32_t id, const NodeValue& value) {
  error_.clear();
  if (const NodeRef node = find(id)) assign(node, value);
}

NodeValue NodeGraph::getValue(std::int32_t id, double time) {
  error_.clear();
  time_ = time;
  const NodeRef node = find(id);
  return node ? evaluate(node) : NodeValue{};
}

bool NodeGraph::eventNode(std::int32_t id) {
  error_.clear();
  const NodeRef node = find(id);
  if (!node) return false;
  if (node->type != "event") return fail("event connection requires an event node");
  return true;
}

void NodeGraph::event(std::int32_t id, const NodeValue& payload) {
  if (!eventNode(id)) return;
  // eventNode has shown that the id exists, so nodes_[id] cannot insert an empty entry. The
  // mappings are copied, so the loop does not read the node's config while assign runs.
  const NodeValue mappings = memberOf(nodes_[id]->config, "argMapping");
  for (const NodeValue& mapping : mappings.array) {
    const NodeValue* v = &payload;
    // Follows the names into the payload: with the path nativeEvent, x and target 7, node 7 is
    // assigned payload.nativeEvent.x.
    for (std::size_t i = 0; i + 1 < mapping.array.size(); ++i) v = &memberOf(*v, mapping.array[i].string);
    const NodeValue value = *v;
    const NodeRef target = find(indexFromDouble(numberOf(mapping.array.back())));
    // Stops at the first failure; values assigned by earlier mappings stay.
    if (!assign(target, value)) break;
  }
}

void NodeGraph::validateEvent(std::int32_t id) { eventNode(id); }

// Both sets are replaced, not extended; an item that is not a string enters as an empty name.
void NodeGraph::configureProps(const NodeValue& nativeNames, const NodeValue& uiNames) {
  auto names = [](const NodeValue& list) {
    std::set<std::string> out;
    for (const NodeValue& item : list.array) out.insert(item.kind == value_kind::kString ? item.string : std::string());
    return out;
  };
  nativeProps_ = names(nativeNames);
  uiProps_ = names(uiNames);
}

// time_ is set before update runs, and runningClocks_ is read after it, so the result tells
// whether clocks are still running once this step is done.
bool NodeGraph::step(double time) {
  error_.clear();
  time_ = time;
  update();
  return !runningClocks_.empty();
}

}  // namespace tarvo::render::anim
