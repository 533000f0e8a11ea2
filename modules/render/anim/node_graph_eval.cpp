// Evaluation of the node graph: results by node type, memo per generation and call context,
// assignment, functions with parameter bindings, clocks, and the update pass.
#include <algorithm>
#include <cmath>
#include <string>

#include "anim/anim_records.h"
#include "anim/locale_numbers.h"
#include "anim/node_graph.h"

namespace tarvo::render::anim {
namespace {

// Counts one level of evaluation nesting for its scope.
class DepthScope {
 public:
  explicit DepthScope(int& depth) : depth_(depth) { ++depth_; }
  ~DepthScope() { --depth_; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  int& depth_;
};

// A value that is not a number gives id 0, which callers then look up like any other id.
std::int32_t referenceId(const NodeValue& value) {
  return value.kind == value_kind::kNumber ? indexFromDouble(value.number) : 0;
}

// The slash test stops a mere shared prefix from matching: "/1" and "/1/7" are under "/1", but
// "/12" is not.
bool isUnder(const std::string& key, const std::string& callee) {
  return key.size() >= callee.size() && key.compare(0, callee.size(), callee) == 0 &&
         (key.size() == callee.size() || key[callee.size()] == '/');
}

// Finds t with X(t) = x on the cubic from (0,0) to (1,1) with the two given control points, then
// returns Y(t). Newton steps come first, bisection takes over when they do not settle.
double bezier(double x, double x1, double y1, double x2, double y2) {
  // Polynomial form of the curve with its ends built in. With x1 = 0.25 and x2 = 0.75, cx = 0.75,
  // bx = 0.75 and ax = -0.5, which add up to 1, so X(1) = 1.
  const double cx = 3 * x1, bx = 3 * (x2 - x1) - cx, ax = 1 - cx - bx;
  const double cy = 3 * y1, by = 3 * (y2 - y1) - cy, ay = 1 - cy - by;
  auto X = [&](double t) { return ((ax * t + bx) * t + cx) * t; };
  auto slope = [&](double t) { return (3 * ax * t + 2 * bx) * t + cx; };
  auto Y = [&](double t) { return ((ay * t + by) * t + cy) * t; };
  double t = x;
  for (int i = 0; i < 8; ++i) {
    const double err = X(t) - x;
    if (std::fabs(err) < 1e-5) return Y(t);
    const double d = slope(t);
    // A nearly flat slope would throw the next step far away, so the search goes on by bisection.
    if (std::fabs(d) < 1e-6) break;
    t = t - err / d;
  }
  // Bisection needs x between 0 and 1. Outside that range the nearer end of the curve is the
  // answer, 0 or 1.
  if (x < 0) return Y(0);
  if (x > 1) return Y(1);
  double lo = 0, hi = 1;
  t = x;
  while (lo < hi) {
    if (std::fabs(X(t) - x) < 1e-5) return Y(t);
    if (x > X(t)) lo = t;
    else hi = t;
    // Once no double lies between lo and hi, the midpoint equals t and the loop ends even if the
    // tolerance was not met.
    const double next = lo + (hi - lo) * 0.5;
    if (next == t) break;
    t = next;
  }
  return Y(t);
}

}  // namespace

// The top-level context has the empty key and is not recorded, so its stamps and memo entries
// outlive function calls.
void NodeGraph::noteKey(const NodeRef& node, const std::string& key) {
  if (!key.empty()) keyed_.emplace_back(node, key);
}

void NodeGraph::pruneKeys(std::size_t mark, const std::string& calleeKey) {
  // Entries made since the call began: those under the finished call's key go, the others (a
  // caller's keys, reached through parameters) stay.
  std::size_t kept = mark;
  for (std::size_t i = mark; i < keyed_.size(); ++i) {
    auto& [weak, key] = keyed_[i];
    if (isUnder(key, calleeKey)) {
      // The list holds weak references, so it keeps no dropped node alive, and an entry whose node
      // is gone needs no cleaning.
      if (NodeRef node = weak.lock()) {
        node->stamps.erase(key);
        node->memo.erase(key);
      }
    } else {
      keyed_[kept++] = std::move(keyed_[i]);
    }
  }
  keyed_.resize(kept);
}

// Computes a node at most once per generation and context key; further reads in the same pass get
// the memo. After an error every call returns undefined at once, so a failed pass unwinds without
// more side effects.
NodeValue NodeGraph::evaluate(const NodeRef& node) {
  if (!node || !error_.empty()) return {};
  if (depth_ >= kMaxGraphDepth) {
    fail("evaluation nested deeper than " + std::to_string(kMaxGraphDepth) + " nodes");
    return {};
  }
  DepthScope depth(depth_);
  // A copy, because compute switches context_ while calls and parameters below this node run.
  const std::string key = context_;
  auto stamp = node->stamps.find(key);
  if (stamp == node->stamps.end()) {
    // generation_ starts at 1, so a new stamp of 0 counts as old and forces the first computation.
    stamp = node->stamps.emplace(key, 0).first;
    noteKey(node, key);
  }
  if (stamp->second < generation_) {
    // Stamped first: a cycle back to this node reads its previous memo instead of recursing.
    stamp->second = generation_;
    NodeValue result = compute(*node);
    node->memo[key] = std::move(result);
  }
  // On a cycle's first pass nothing is stored yet, so the inner read finds no memo and gets
  // undefined.
  const auto memo = node->memo.find(key);
  return memo == node->memo.end() ? NodeValue{} : memo->second;
}

NodeValue NodeGraph::evaluateRef(const NodeValue& reference) {
  const auto it = nodes_.find(referenceId(reference));
  if (it == nodes_.end()) return {};
  // This own reference keeps the node alive during evaluation, whatever happens to its entry in
  // nodes_.
  const NodeRef node = it->second;
  return evaluate(node);
}

// Writes through parameters until a value node is reached. Each parameter hands the write to the
// argument of its innermost binding and, when that succeeds, also takes the value into its own
// memo.
bool NodeGraph::assign(const NodeRef& target, const NodeValue& value) {
  if (!target) return false;
  if (target->type == "param") {
    if (target->bindings.empty()) return fail("parameter has no call context");
    const GraphParamBinding binding = target->bindings.back();
    const std::string saved = context_;
    // The argument belongs to the caller's context. For a call by node 9 from the top level, the
    // write goes from "/9" to the empty key and back.
    context_ = binding.callerKey;
    const bool done = assign(find(binding.argument), value);
    context_ = saved;
    if (!done) return false;
  } else if (target->type == "value") {
    target->value = value;
  } else {
    return fail("set target is not a value or parameter node");
  }
  // Noted so that pruneKeys also removes this entry when the call ends.
  if (target->memo.find(context_) == target->memo.end()) noteKey(target, context_);
  // A target already evaluated in this generation has a current stamp, so without this line
  // evaluate would go on returning the old value.
  target->memo[context_] = value;
  // update() walks this list by index, so a node set during a pass is followed in that same pass.
  updated_.push_back(target);
  return true;
}

NodeValue NodeGraph::compute(GraphNode& node) {
  const NodeValue& c = node.config;
  const std::string& type = node.type;
  if (type == "value") return node.value;
  if (type == "clock") return NodeValue::ofNumber(time_);
  if (type == "param") return paramValue(node);
  if (type == "clockStart" || type == "clockStop" || type == "clockTest") return clockOperation(node);
  if (type == "block") {
    NodeValue last;
    // Items run in order for their effects and the last result is kept; an empty block gives
    // undefined.
    for (const NodeValue& item : memberOf(c, "block").array) last = evaluateRef(item);
    return last;
  }
  if (type == "cond") {
    // Only the chosen branch is evaluated, so assignments and calls in the other one do not
    // happen. An undefined condition reads as 0.
    if (numberOf(evaluateRef(memberOf(c, "cond"))) != 0) return evaluateRef(memberOf(c, "ifBlock"));
    const NodeValue& otherwise = memberOf(c, "elseBlock");
    if (otherwise.kind != value_kind::kUndefined) return evaluateRef(otherwise);
    return NodeValue::ofNumber(0);
  }
  if (type == "set") {
    const NodeValue v = evaluateRef(memberOf(c, "value"));
    assign(find(referenceId(memberOf(c, "what"))), v);
    return v;
  }
  if (type == "always") {
    evaluateRef(memberOf(c, "what"));
    return NodeValue::ofNumber(0);
  }
  if (type == "func") return evaluateRef(memberOf(c, "what"));
  if (type == "callfunc") return callFunction(node);
  if (type == "op") return operatorValue(node);
  if (type == "bezier") {
    const double x = numberOf(evaluateRef(memberOf(c, "input")));
    return NodeValue::ofNumber(bezier(x, numberOf(memberOf(c, "mX1")), numberOf(memberOf(c, "mY1")),
                                      numberOf(memberOf(c, "mX2")), numberOf(memberOf(c, "mY2"))));
  }
  if (type == "concat") {
    std::string text;
    for (const NodeValue& item : memberOf(c, "input").array) {
      const NodeValue v = evaluateRef(item);
      // Numbers print with up to 16 significant digits, so 3 gives "3" and 0.5 gives "0.5". Kinds
      // other than number and string add nothing. The longest such text has 23 characters, which
      // fits the buffer.
      if (v.kind == value_kind::kNumber) {
        char buffer[32];
        formatNumber(buffer, sizeof buffer, "%.16g", v.number);
        text += buffer;
      } else if (v.kind == value_kind::kString) {
        text += v.string;
      }
    }
    return NodeValue::ofString(std::move(text));
  }
  if (type == "call") {
    NodeValue inputs = NodeValue::ofArray();
    for (const NodeValue& item : memberOf(c, "input").array) inputs.array.push_back(evaluateRef(item));
    outputs_.push_back({1, node.id, -1, std::move(inputs)});
    return NodeValue::ofNumber(0);
  }
  if (type == "debug") {
    NodeValue value = evaluateRef(memberOf(c, "value"));
    // The value is recorded and also passed on, so a debug node can stand between two others
    // without changing the result.
    outputs_.push_back({3, node.id, -1, NodeValue::ofArray({memberOf(c, "message"), value})});
    return value;
  }
  if (type == "transform") {
    NodeValue list = NodeValue::ofArray();
    for (const NodeValue& item : memberOf(c, "transform").array) {
      NodeValue element = NodeValue::ofObject();
      const NodeValue& id = memberOf(item, "nodeID");
      // Each element is an object with a single property, animated when the item has a nodeID and
      // constant otherwise.
      setMember(element, memberOf(item, "property").string,
                id.kind != value_kind::kUndefined ? evaluateRef(id) : memberOf(item, "value"));
      list.array.push_back(std::move(element));
    }
    return list;
  }
  if (type == "style") {
    NodeValue style = NodeValue::ofObject();
    for (const auto& [name, reference] : memberOf(c, "style").object) setMember(style, name, evaluateRef(reference));
    return style;
  }
  if (type == "props") return propsValue(node);
  return NodeValue::ofNumber(0);  // event
}

void NodeGraph::routeProp(NodeValue& viewProps, NodeValue& otherProps, const std::string& name,
                          const NodeValue& value) {
  setMember(nativeProps_.count(name) || uiProps_.count(name) ? viewProps : otherProps, name, value);
}

NodeValue NodeGraph::propsValue(GraphNode& node) {
  NodeValue viewProps = NodeValue::ofObject(), otherProps = NodeValue::ofObject();
  for (const auto& [name, reference] : memberOf(node.config, "props").object) {
    const NodeValue v = evaluateRef(reference);
    const auto it = nodes_.find(referenceId(reference));
    if (it != nodes_.end() && it->second->type == "style") {
      // A style is spread into its members: a style holding opacity contributes "opacity", not the
      // name it is listed under. If a name comes up twice, the later value wins.
      for (const auto& [styleName, styleValue] : v.object) routeProp(viewProps, otherProps, styleName, styleValue);
    } else {
      routeProp(viewProps, otherProps, name, v);
    }
  }
  // Without a view the references above are still evaluated, but no record is made. Kind 0 carries
  // the names found in either configured set, kind 2 the rest.
  if (node.view >= 0) {
    if (!viewProps.object.empty()) outputs_.push_back({0, node.id, node.view, std::move(viewProps)});
    if (!otherProps.object.empty()) outputs_.push_back({2, node.id, node.view, std::move(otherProps)});
  }
  return NodeValue::ofNumber(0);
}

// Handles the one-operand functions first, then folds the remaining inputs from left to right: sub
// over 10, 3 and 2 gives 7, then 5.
NodeValue NodeGraph::operatorValue(GraphNode& node) {
  const std::string& op = memberOf(node.config, "op").string;
  const std::vector<NodeValue>& inputs = memberOf(node.config, "input").array;
  const NodeValue first = evaluateRef(inputs[0]);
  const double x = numberOf(first);
  auto number = [](double v) { return NodeValue::ofNumber(v); };
  if (op == "sqrt") return number(std::sqrt(x));
  if (op == "log") return number(std::log(x));
  if (op == "sin") return number(std::sin(x));
  if (op == "cos") return number(std::cos(x));
  if (op == "tan") return number(std::tan(x));
  if (op == "acos") return number(std::acos(x));
  if (op == "asin") return number(std::asin(x));
  if (op == "atan") return number(std::atan(x));
  if (op == "exp") return number(std::exp(x));
  if (op == "round") return number(std::round(x));
  if (op == "abs") return number(std::fabs(x));
  if (op == "ceil") return number(std::ceil(x));
  if (op == "floor") return number(std::floor(x));
  if (op == "not") return number(x == 0 ? 1 : 0);
  // Tests the value itself, because its numeric reading x is 0 for undefined and could not be told
  // from a real 0.
  if (op == "defined")
    return number(
        first.kind == value_kind::kUndefined || (first.kind == value_kind::kNumber && std::isnan(first.number)) ? 0
                                                                                                                : 1);
  const bool logical = op == "and" || op == "or";
  double a = x;
  for (std::size_t i = 1; i < inputs.size(); ++i) {
    // Short circuit: once the result is settled, the later inputs are not evaluated and their
    // effects do not happen.
    if (op == "and" && a == 0) return number(0);
    if (op == "or" && a != 0) return number(1);
    const double y = numberOf(evaluateRef(inputs[i]));
    // The double fmod gives the result the sign of y: for -1 modulo 3, fmod gives -1, adding 3
    // gives 2, and the second fmod keeps 2. Comparisons return at the second input and ignore
    // further ones.
    if (op == "add") a = a + y;
    else if (op == "sub") a = a - y;
    else if (op == "multiply") a = a * y;
    else if (op == "divide") a = a / y;
    else if (op == "pow") a = std::pow(a, y);
    else if (op == "modulo") a = std::fmod(std::fmod(a, y) + y, y);
    else if (op == "min") a = a < y ? a : y;
    else if (op == "max") a = a > y ? a : y;
    else if (logical) a = y == 0 ? 0 : 1;
    else if (op == "lessThan") return number(a < y ? 1 : 0);
    else if (op == "eq") return number(a == y ? 1 : 0);
    else if (op == "greaterThan") return number(a > y ? 1 : 0);
    else if (op == "lessOrEq") return number(a <= y ? 1 : 0);
    else if (op == "greaterOrEq") return number(a >= y ? 1 : 0);
    else return number(!(a == y) ? 1 : 0);  // neq
  }
  // Also covers a single input, which skips the loop: "and" over 5 alone gives 1.
  if (logical) return number(a != 0 ? 1 : 0);
  return number(a);
}

// Runs the function body under a context key of its own, so the same nodes hold separate results
// for each call. Parameters are checked before anything is bound, so the early return has no
// bindings to undo.
NodeValue NodeGraph::callFunction(GraphNode& node) {
  const NodeValue& c = node.config;
  std::vector<NodeRef> params;
  for (const NodeValue& item : memberOf(c, "params").array) {
    NodeRef param = find(referenceId(item));
    if (!param || param->type != "param") {
      fail("function requires parameter nodes");
      return {};
    }
    params.push_back(std::move(param));
  }
  const std::string saved = context_;
  const std::vector<NodeValue>& args = memberOf(c, "args").array;
  // Arguments pair with parameters by position and are stored as ids, not values; paramValue
  // evaluates one only when the body reads it. Bindings form a stack so that nested calls can
  // reuse a parameter.
  for (std::size_t k = 0; k < params.size(); ++k) params[k]->bindings.push_back({referenceId(args[k]), saved});
  // Keys grow with nesting: node 5 called from the top level gives "/5", and node 9 called inside
  // it gives "/5/9".
  const std::string calleeKey = saved + "/" + std::to_string(node.id);
  const std::size_t mark = keyed_.size();
  context_ = calleeKey;
  NodeValue result = evaluateRef(memberOf(c, "what"));
  // Errors are recorded rather than thrown, so a failed body also comes back here and the context
  // and bindings are restored.
  context_ = saved;
  for (const NodeRef& param : params) param->bindings.pop_back();
  // The call is over: its context's stamps and memo entries would only pile up.
  pruneKeys(mark, calleeKey);
  return result;
}

NodeValue NodeGraph::paramValue(GraphNode& node) {
  if (node.bindings.empty()) return {};
  // Copied, because evaluating the argument may run calls that push to this same list and move its
  // storage.
  const GraphParamBinding binding = node.bindings.back();
  const std::string saved = context_;
  // Evaluating in the caller's context lets the argument share the memo the caller already has for
  // it.
  context_ = binding.callerKey;
  NodeValue result;
  const auto it = nodes_.find(binding.argument);
  if (it != nodes_.end()) {
    const NodeRef argument = it->second;
    result = evaluate(argument);
  }
  context_ = saved;
  return result;
}

NodeValue NodeGraph::clockOperation(GraphNode& node) {
  NodeRef clock = find(referenceId(memberOf(node.config, "clock")));
  std::vector<const GraphNode*> followed;
  // Follows parameters by id to the clock node itself, since evaluating them would give the time
  // and not the node.
  while (clock && clock->type != "clock") {
    if (clock->type != "param") {
      fail("clock operation requires a clock");
      return {};
    }
    // Meeting a parameter twice means the bindings lead back to themselves and the walk would not
    // end.
    if (clock->bindings.empty() || std::find(followed.begin(), followed.end(), clock.get()) != followed.end()) {
      fail("invalid clock parameter");
      return {};
    }
    followed.push_back(clock.get());
    clock = find(clock->bindings.back().argument);
  }
  if (!clock) return {};
  if (node.type == "clockStart") {
    // The check keeps a clock in the running list once, however often it is started.
    if (clock->running == 0) {
      clock->running = 1;
      runningClocks_.push_back(clock);
    }
    return NodeValue::ofNumber(0);
  }
  if (node.type == "clockStop") {
    clock->running = 0;
    runningClocks_.erase(std::remove(runningClocks_.begin(), runningClocks_.end(), clock), runningClocks_.end());
    return NodeValue::ofNumber(0);
  }
  return NodeValue::ofNumber(clock->running ? 1 : 0);
}

// Walks from a changed node down its children and gathers the nodes that must run. The visited set
// is shared by the whole pass, so shared children and cycles are entered once.
void NodeGraph::collect(const NodeRef& node, std::set<GraphNode*>& visited, std::vector<NodeRef>& keep,
                        std::vector<NodeRef>& finals, int depth) {
  if (visited.count(node.get())) return;
  if (depth >= kMaxGraphDepth) {
    fail("node connections nested deeper than " + std::to_string(kMaxGraphDepth) + " nodes");
    return;
  }
  visited.insert(node.get());
  keep.push_back(node);
  const std::vector<NodeRef> children = node->children;  // evaluation never runs here, but stay safe
  for (const NodeRef& child : children) collect(child, visited, keep, finals, depth + 1);
  // Only these two types are run by the pass itself; others are computed when something reads
  // them.
  if (node->type == "always" || node->type == "props") finals.push_back(node);
}

void NodeGraph::update() {
  const std::vector<NodeRef> clocks = runningClocks_;
  // A running clock counts as changed in each pass, which is what makes the nodes connected below
  // it run.
  for (const NodeRef& clock : clocks)
    if (clock->running == 1) updated_.push_back(clock);
  std::set<GraphNode*> visited;
  std::vector<NodeRef> keep;  // owns the visited nodes for the pass
  std::vector<NodeRef> finals;
  // The size is read afresh each round because assign appends to the list while final nodes run.
  for (std::size_t i = 0; i < updated_.size(); ++i) {
    if (!error_.empty()) break;
    // A copy, since an append may move the list's storage while this entry is in use.
    const NodeRef entry = updated_[i];
    collect(entry, visited, keep, finals, 0);
    // Final nodes wait until the last queued entry is collected. With two entries queued, both are
    // walked before anything runs; if a final node then sets a value, the loop goes on with that
    // new entry.
    if (i + 1 == updated_.size()) {
      while (!finals.empty() && error_.empty()) {
        const NodeRef final = std::move(finals.back());
        finals.pop_back();
        if (final->type == "props" && final->view < 0) continue;
        evaluate(final);
      }
    }
  }
  updated_.clear();
  // Makes the current stamps old, so the next pass computes afresh the nodes it reads.
  generation_ += 1;
}

}  // namespace tarvo::render::anim
