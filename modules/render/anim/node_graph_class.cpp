// The script class "p13": one node graph per script object. Arguments of kind val cross as
// script values that are read into graph values in full before the graph is touched; errors
// are raised into the calling script once the method's own objects are gone, because a
// raised error leaves the module without running the destructors of what is still in scope.
#include "anim/node_graph_class.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "anim/node_graph.h"
#include "anim/node_value_codec.h"
#include "bind/bind.h"

namespace tarvo::render::anim {
namespace {

constexpr char kNotSerializable[] = "Reanimated: native values must be serializable";

// Reads the script value behind the handle and lets the handle go; false when it has no graph form.
bool fromScript(bind::Value& script, NodeValue& out) {
  const std::uint32_t handle = script.release();
  std::uint8_t* block = tarvo_bind_value_encode(handle);
  tarvo_bind_value_decref(handle);
  if (block == nullptr) return false;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= std::uint32_t(block[i]) << (8 * i);
  const bool read = decodeValue(block, size + 4u, out);
  std::free(block);
  return read;
}

// A script value built from the graph value, held once for the caller.
std::uint32_t toScript(const NodeValue& value) {
  const std::vector<std::uint8_t> bytes = encodeValue(value);
  auto* block = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), block);
  return tarvo_bind_value_decode(block);
}

bind::Value adopt(std::uint32_t handle) {
  bind::Value value = bind::Value::share(handle);
  tarvo_bind_value_decref(handle);
  return value;
}

class ScriptGraph {
 public:
  void createNode(std::int32_t id, bind::Value config) {
    graph_.clearError();
    bool read;
    {
      NodeValue value;
      read = fromScript(config, value);
      if (read) graph_.createNode(id, std::move(value));
    }
    if (!read) tarvo_bind_throw_error(1, kNotSerializable);
    raise();
  }
  void dropNode(std::int32_t id) { graph_.dropNode(id); }
  void connectNodes(std::int32_t parent, std::int32_t child) {
    graph_.connectNodes(parent, child);
    raise();
  }
  void disconnectNodes(std::int32_t parent, std::int32_t child) {
    graph_.disconnectNodes(parent, child);
    raise();
  }
  void connectNodeToView(std::int32_t node, std::int32_t view) {
    graph_.connectNodeToView(node, view);
    raise();
  }
  void disconnectNodeFromView(std::int32_t node) {
    graph_.disconnectNodeFromView(node);
    raise();
  }
  void setValue(std::int32_t id, bind::Value script) {
    bool read;
    {
      NodeValue value;
      read = fromScript(script, value);
      if (read) graph_.setValue(id, value);
    }
    if (!read) tarvo_bind_throw_error(1, kNotSerializable);
    raise();
  }
  bind::Value getValue(std::int32_t id, double time) {
    std::uint32_t handle;
    {
      const NodeValue value = graph_.getValue(id, time);
      if (!graph_.error().empty()) handle = 0;
      else handle = toScript(value);
    }
    raise();
    return adopt(handle);
  }
  void event(std::int32_t id, bind::Value script) {
    bool read;
    {
      NodeValue payload;
      read = fromScript(script, payload);
      if (read) graph_.event(id, payload);
    }
    if (!read) tarvo_bind_throw_error(1, kNotSerializable);
    raise();
  }
  void validateEvent(std::int32_t id) {
    graph_.validateEvent(id);
    raise();
  }
  void configureProps(bind::Value nativeNames, bind::Value uiNames) {
    bool read;
    {
      NodeValue first, second;
      read = fromScript(nativeNames, first);
      read = fromScript(uiNames, second) && read;
      if (read) graph_.configureProps(first, second);
    }
    if (!read) tarvo_bind_throw_error(1, kNotSerializable);
  }
  bool step(double time) {
    const bool running = graph_.step(time);
    raise();
    return running;
  }
  bool pending() const { return graph_.pending(); }
  bind::Value takeOutputs() {
    std::uint32_t handle;
    {
      NodeValue list = NodeValue::ofArray();
      for (GraphOutput& output : graph_.takeOutputs()) {
        NodeValue record = NodeValue::ofObject();
        record.object.emplace_back("kind", NodeValue::ofNumber(output.kind));
        record.object.emplace_back("node", NodeValue::ofNumber(output.node));
        record.object.emplace_back("view", NodeValue::ofNumber(output.view));
        record.object.emplace_back("value", std::move(output.value));
        list.array.push_back(std::move(record));
      }
      handle = toScript(list);
    }
    return adopt(handle);
  }

 private:
  // The graph's error lives in the graph, so nothing of this call is left to release.
  void raise() {
    if (!graph_.error().empty()) tarvo_bind_throw_error(0, graph_.error().c_str());
  }

  NodeGraph graph_;
};

}  // namespace

void registerNodeGraphClass() {
  bind::Class<ScriptGraph>("p13")
      .constructor<>()
      .method<&ScriptGraph::createNode>("createNode")
      .method<&ScriptGraph::dropNode>("dropNode")
      .method<&ScriptGraph::connectNodes>("connectNodes")
      .method<&ScriptGraph::disconnectNodes>("disconnectNodes")
      .method<&ScriptGraph::connectNodeToView>("connectNodeToView")
      .method<&ScriptGraph::disconnectNodeFromView>("disconnectNodeFromView")
      .method<&ScriptGraph::setValue>("setValue")
      .method<&ScriptGraph::getValue>("getValue")
      .method<&ScriptGraph::event>("event")
      .method<&ScriptGraph::validateEvent>("validateEvent")
      .method<&ScriptGraph::configureProps>("configureProps")
      .method<&ScriptGraph::step>("step")
      .method<&ScriptGraph::pending>("pending")
      .method<&ScriptGraph::takeOutputs>("takeOutputs");
}

}  // namespace tarvo::render::anim
