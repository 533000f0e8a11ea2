// A graph of animated nodes (values, operators, conditions, clocks, timing curves, functions,
// view property bundles) that scripts build and the module evaluates once per step, handing
// back output records. Errors are recorded ("Reanimated: " + message, the first of a call wins)
// and thrown by the script class.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "anim/node_value.h"

namespace tarvo::render::anim {

struct GraphParamBinding {
  std::int32_t argument = 0;
  std::string callerKey;
};

struct GraphNode {
  std::int32_t id = 0;
  NodeValue config;
  std::string type;
  NodeValue value;
  std::int32_t view = -1;
  std::uint8_t running = 0;
  std::vector<std::shared_ptr<GraphNode>> children;
  std::map<std::string, std::uint64_t> stamps;
  std::map<std::string, NodeValue> memo;
  std::vector<GraphParamBinding> bindings;
};
using NodeRef = std::shared_ptr<GraphNode>;

struct GraphOutput {
  std::int32_t kind = 0;
  std::int32_t node = 0;
  std::int32_t view = -1;
  NodeValue value;
};

// Evaluations nest at most this deep (through inputs, calls and parameters); deeper graphs
// record an error instead of exhausting the realm thread's stack.
constexpr int kMaxGraphDepth = 256;

class NodeGraph {
 public:
  NodeGraph() = default;
  ~NodeGraph();
  NodeGraph(const NodeGraph&) = delete;
  NodeGraph& operator=(const NodeGraph&) = delete;

  // The script methods' work; each records its error (see error()).
  void createNode(std::int32_t id, NodeValue config);
  void dropNode(std::int32_t id);
  void connectNodes(std::int32_t parent, std::int32_t child);
  void disconnectNodes(std::int32_t parent, std::int32_t child);
  void connectNodeToView(std::int32_t node, std::int32_t view);
  void disconnectNodeFromView(std::int32_t node);
  void setValue(std::int32_t id, const NodeValue& value);
  NodeValue getValue(std::int32_t id, double time);
  void event(std::int32_t id, const NodeValue& payload);
  void validateEvent(std::int32_t id);
  void configureProps(const NodeValue& nativeNames, const NodeValue& uiNames);
  bool step(double time);
  bool pending() const { return !runningClocks_.empty() || !updated_.empty(); }
  std::vector<GraphOutput> takeOutputs() { return std::exchange(outputs_, {}); }

  const std::string& error() const { return error_; }
  void clearError() { error_.clear(); }
  bool fail(const std::string& message);
  NodeRef find(std::int32_t id);
  NodeValue evaluate(const NodeRef& node);
  bool assign(const NodeRef& target, const NodeValue& value);
  void update();

  std::uint64_t generation() const { return generation_; }
  const std::string& context() const { return context_; }
  std::size_t liveNodeCount() const;

 private:
  NodeValue compute(GraphNode& node);
  NodeValue evaluateRef(const NodeValue& reference);
  NodeValue operatorValue(GraphNode& node);
  NodeValue callFunction(GraphNode& node);
  NodeValue paramValue(GraphNode& node);
  NodeValue clockOperation(GraphNode& node);
  NodeValue propsValue(GraphNode& node);
  void collect(const NodeRef& node, std::set<GraphNode*>& visited, std::vector<NodeRef>& keep,
               std::vector<NodeRef>& finals, int depth);
  void touch(const NodeRef& node);
  void noteKey(const NodeRef& node, const std::string& key);
  void pruneKeys(std::size_t mark, const std::string& calleeKey);
  bool eventNode(std::int32_t id);
  void routeProp(NodeValue& viewProps, NodeValue& otherProps, const std::string& name, const NodeValue& value);

  std::string error_;
  std::map<std::int32_t, NodeRef> nodes_;
  std::vector<NodeRef> runningClocks_;
  std::vector<std::weak_ptr<GraphNode>> allNodes_;
  std::vector<NodeRef> updated_;
  std::vector<GraphOutput> outputs_;
  std::set<std::string> nativeProps_, uiProps_;
  std::string context_;
  std::uint64_t generation_ = 1;
  double time_ = 0;
  int depth_ = 0;
  // Stamps and memo entries made under call-context keys, so that a finished call's go.
  std::vector<std::pair<std::weak_ptr<GraphNode>, std::string>> keyed_;
};

}  // namespace tarvo::render::anim
