// The node graph natively: createNode's validation table, operators, concat, conditions,
// functions with their call contexts (pruned when a call ends), clocks, the update pass with
// its output records, events, and the depth limit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "anim/node_graph.h"
#include "anim/tests/node_json.h"

namespace tarvo::render::anim {
namespace {

using testing::json;
using testing::print;

// Feeds JSON configs to a node graph and compares printed values and recorded error texts. Nodes
// refer to each other by number; getValue pulls a result through those references and remembers it
// for the current generation, while step opens a new generation and pushes changes along
// connections to props nodes, whose results wait in takeOutputs. Failures are not thrown but kept
// as a text in the graph, so the tests read error after the call in question. This helper uses a
// new graph each time, which keeps one config's error out of the next.
std::string created(const std::string& config) {
  NodeGraph graph;
  graph.createNode(1, json(config));
  return graph.error();
}

TEST(NodeGraphCreate, ValidationTable) {
  // A reference must be an integer from 0 to 2147483647, where true passes as a number and the
  // string "3" does not. Creation checks the form alone: references to nodes that do not exist are
  // accepted and fail when evaluated. Where several members are wrong, the first one checked names
  // the error, so a set without either reference reports what.
  const struct {
    const char* config;
    const char* message;  // empty: accepted
  } cases[] = {
      {"5", "expected a node config"},
      {"null", "expected a node config"},
      {"[1]", "expected a node config"},
      {"\"props\"", "expected a node config"},
      {"{}", "unsupported node type: "},
      {"{\"type\":\"nope\"}", "unsupported node type: nope"},
      {"{\"type\":\"value\"}", ""},
      {"{\"type\":\"value\",\"value\":{\"a\":[1,\"x\"]}}", ""},
      {"{\"type\":\"set\"}", "invalid what reference"},
      {"{\"type\":\"set\",\"what\":1}", "invalid value reference"},
      {"{\"type\":\"set\",\"what\":1,\"value\":2}", ""},
      {"{\"type\":\"always\",\"what\":-1}", "invalid what reference"},
      {"{\"type\":\"always\",\"what\":1.5}", "invalid what reference"},
      {"{\"type\":\"always\",\"what\":NaN}", "invalid what reference"},
      {"{\"type\":\"always\",\"what\":Infinity}", "invalid what reference"},
      {"{\"type\":\"always\",\"what\":2147483648}", "invalid what reference"},
      {"{\"type\":\"always\",\"what\":\"3\"}", "invalid what reference"},
      {"{\"type\":\"always\",\"what\":0}", ""},
      {"{\"type\":\"always\",\"what\":2147483647}", ""},
      {"{\"type\":\"always\",\"what\":true}", ""},
      {"{\"type\":\"debug\"}", "invalid value reference"},
      {"{\"type\":\"clockStart\"}", "invalid clock reference"},
      {"{\"type\":\"clockTest\",\"clock\":3}", ""},
      {"{\"type\":\"func\",\"what\":null}", "invalid what reference"},
      {"{\"type\":\"cond\",\"cond\":1}", "invalid ifBlock reference"},
      {"{\"type\":\"cond\",\"cond\":1,\"ifBlock\":2,\"elseBlock\":null}", ""},
      {"{\"type\":\"cond\",\"cond\":1,\"ifBlock\":2,\"elseBlock\":\"x\"}", "invalid elseBlock reference"},
      {"{\"type\":\"block\",\"block\":3}", "expected block references"},
      {"{\"type\":\"block\",\"block\":[1,-2]}", "invalid block reference"},
      {"{\"type\":\"block\",\"block\":[]}", ""},
      {"{\"type\":\"call\"}", "expected input references"},
      {"{\"type\":\"concat\",\"input\":[0.5]}", "invalid input reference"},
      {"{\"type\":\"bezier\",\"input\":1,\"mX1\":0,\"mY1\":0,\"mX2\":1}", "invalid bezier control point"},
      {"{\"type\":\"bezier\",\"input\":1,\"mX1\":Infinity,\"mY1\":0,\"mX2\":1,\"mY2\":1}",
       "invalid bezier control point"},
      {"{\"type\":\"bezier\",\"input\":1,\"mX1\":-3,\"mY1\":0,\"mX2\":7,\"mY2\":1}", ""},
      {"{\"type\":\"bezier\",\"mX1\":0,\"mY1\":0,\"mX2\":1,\"mY2\":1}", "invalid input reference"},
      {"{\"type\":\"op\",\"op\":\"add\"}", "expected input references"},
      {"{\"type\":\"op\",\"op\":\"add\",\"input\":[]}", "operator has too few inputs"},
      {"{\"type\":\"op\",\"op\":\"add\",\"input\":[1]}", ""},
      {"{\"type\":\"op\",\"op\":\"eq\",\"input\":[1]}", "operator has too few inputs"},
      {"{\"type\":\"op\",\"op\":\"eq\",\"input\":[1,2]}", ""},
      {"{\"type\":\"op\",\"op\":\"bogus\",\"input\":[1]}", "unsupported operator: bogus"},
      {"{\"type\":\"op\",\"input\":[1]}", "unsupported operator: "},
      {"{\"type\":\"props\",\"props\":5}", "expected props map"},
      {"{\"type\":\"style\",\"style\":[]}", "expected style map"},
      {"{\"type\":\"props\",\"props\":{\"a\":\"x\"}}", "invalid property reference"},
      {"{\"type\":\"props\",\"props\":{\"a\":3}}", ""},
      {"{\"type\":\"transform\",\"transform\":{}}", "expected transform array"},
      {"{\"type\":\"transform\",\"transform\":[5]}", "invalid transform property"},
      {"{\"type\":\"transform\",\"transform\":[{}]}", "invalid transform property"},
      {"{\"type\":\"transform\",\"transform\":[{\"property\":1}]}", "invalid transform property"},
      {"{\"type\":\"transform\",\"transform\":[{\"property\":\"x\",\"nodeID\":-1}]}", "invalid transform reference"},
      {"{\"type\":\"transform\",\"transform\":[{\"property\":\"x\",\"value\":3}]}", ""},
      {"{\"type\":\"callfunc\",\"what\":1,\"args\":[1],\"params\":\"x\"}", "expected params references"},
      {"{\"type\":\"callfunc\",\"what\":1,\"args\":[1],\"params\":[]}",
       "function argument count differs from parameter count"},
      {"{\"type\":\"event\"}", "expected event mapping"},
      {"{\"type\":\"event\",\"argMapping\":[[]]}", "invalid event target"},
      {"{\"type\":\"event\",\"argMapping\":[[\"a\",\"b\"]]}", "invalid event target"},
      {"{\"type\":\"event\",\"argMapping\":[[1,2]]}", "invalid event path"},
      {"{\"type\":\"event\",\"argMapping\":[[\"a\",5],[5]]}", ""},
  };
  // An empty message expects no error at all; otherwise the graph puts its prefix in front of the
  // text.
  for (const auto& c : cases)
    EXPECT_EQ(created(c.config), *c.message ? std::string("Reanimated: ") + c.message : "") << c.config;
}

TEST(NodeGraphCreate, RefusedConfigsChangeNothingAndReplacedNodesLiveOn) {
  NodeGraph graph;
  graph.createNode(1, json("{\"type\":\"value\",\"value\":4}"));
  // An eq needs two inputs, so this config is refused. Node 1 must keep its old value of 4, which
  // shows that validation finishes before the node is replaced.
  graph.createNode(1, json("{\"type\":\"op\",\"op\":\"eq\",\"input\":[1]}"));
  EXPECT_EQ(print(graph.getValue(1, 0)), "4");
  graph.createNode(2, json("{\"type\":\"always\",\"what\":1}"));
  graph.connectNodes(2, 1);
  graph.createNode(1, json("{\"type\":\"value\",\"value\":5}"));
  // Three nodes are alive: the old node 1, held by node 2 as a child, the new node 1, and node 2.
  // Replacing a number does not redirect connections made earlier.
  EXPECT_EQ(graph.liveNodeCount(), 3u) << "the old node 1 lives on in node 2's children";
  graph.dropNode(2);
  EXPECT_EQ(graph.liveNodeCount(), 2u) << "the updated list still holds the old node 1";
  // The step empties the updated list, which was the last holder of the old node 1, so just the
  // new node 1 remains.
  graph.step(0);
  EXPECT_EQ(graph.liveNodeCount(), 1u);
  // The refused config's error is no longer held at this point. Of two failures in a row the first
  // one stays, since later ones are often its consequences.
  graph.fail("first");
  graph.fail("second");
  EXPECT_EQ(graph.error(), "Reanimated: first");
}

class NodeGraphEval : public ::testing::Test {
 protected:
  // ASSERT_EQ returns from the helper alone, not from the test that called it, so a refused config
  // is reported here and the test goes on.
  void node(std::int32_t id, const std::string& config) {
    graph.createNode(id, json(config));
    ASSERT_EQ(graph.error(), "") << config;
  }
  // The time matters for nodes not yet evaluated in this generation. A node with a memo returns
  // that, whatever time is passed.
  std::string value(std::int32_t id, double time = 0) { return print(graph.getValue(id, time)); }
  NodeGraph graph;
};

TEST_F(NodeGraphEval, Operators) {
  node(1, R"({"type":"value","value":1})");
  node(2, R"({"type":"value","value":0})");
  node(3, R"({"type":"value","value":-1})");
  node(4, R"({"type":"value","value":3})");
  node(5, R"({"type":"value","value":NaN})");
  node(6, R"({"type":"value","value":""})");
  node(7, R"({"type":"value","value":"12px"})");
  node(8, R"({"type":"value","value":"abc"})");
  node(9, R"({"type":"value","value":2.5})");
  node(10, R"({"type":"value","value":2})");
  node(11, R"({"type":"set","what":1,"value":1})");   // an error when reached: node 1 is fine, see below
  node(12, R"({"type":"set","what":40,"value":1})");  // records "node 40 does not exist"
  // Strings count by their leading number, so 3 + "12px" is 15 and "abc" is 0. Modulo takes the
  // divisor's sign: -1 modulo 3 is 2. NaN counts as true for not, yet equals nothing, itself
  // included. Node 12 would record an error if it were evaluated, so the rows with it prove that
  // and and or stop early and that comparisons read two inputs.
  const struct {
    const char* op;
    std::vector<int> inputs;
    const char* expected;
  } cases[] = {
      {"divide", {1, 2}, "inf"},  {"modulo", {3, 4}, "2"},
      {"modulo", {1, 2}, "-nan"}, {"min", {5, 1}, "1"},
      {"max", {1, 4}, "3"},       {"sub", {4, 1, 1}, "1"},
      {"add", {4, 7}, "15"},      {"multiply", {8, 4}, "0"},
      {"pow", {10, 4}, "8"},      {"and", {2, 12}, "0"},
      {"or", {10, 12}, "1"},      {"and", {1, 4}, "1"},
      {"or", {2, 2}, "0"},        {"and", {10}, "1"},
      {"defined", {99}, "0"},     {"defined", {6}, "1"},
      {"defined", {5}, "0"},      {"defined", {2}, "1"},
      {"round", {9}, "3"},        {"round", {3}, "-1"},
      {"not", {2}, "1"},          {"not", {5}, "0"},
      {"lessThan", {1, 4}, "1"},  {"eq", {5, 5}, "0"},
      {"neq", {5, 5}, "1"},       {"greaterOrEq", {4, 4, 12}, "1"},
      {"lessOrEq", {4, 1}, "0"},  {"greaterThan", {7, 4}, "1"},
      {"abs", {3}, "1"},          {"sqrt", {10}, "1.414213562373095"},
  };
  // Numbers from 100 up keep the operators clear of the value nodes and of 40 and 99, which must
  // stay undefined. A fresh number per row also means that no row reads another's memo.
  std::int32_t id = 100;
  for (const auto& c : cases) {
    std::string inputs;
    for (int i : c.inputs) inputs += (inputs.empty() ? "" : ",") + std::to_string(i);
    node(id, std::string(R"({"type":"op","op":")") + c.op + R"(","input":[)" + inputs + "]}");
    std::string got = value(id);
    if (got == "nan") got = "-nan";  // the sign of a NaN is not the point
    EXPECT_EQ(got, c.expected) << c.op << " " << inputs;
    EXPECT_EQ(graph.error(), "") << c.op << " never reached the failing input";
    ++id;
  }
}

TEST_F(NodeGraphEval, ConcatConditionsAndBezier) {
  node(1, R"({"type":"value","value":0.1})");
  node(2, R"({"type":"value","value":"px"})");
  node(3, R"({"type":"value","value":[1]})");
  node(4, R"({"type":"value","value":1e21})");
  node(5, R"({"type":"value","value":0.3333333333333333})");
  // The array and the undefined node 99 add nothing to the text, so the result is just "0.1px".
  // Numbers are written as JavaScript does, which gives "1e+21" for node 4.
  node(6, R"({"type":"concat","input":[1,2,3,99]})");
  node(7, R"({"type":"concat","input":[4,2,5]})");
  EXPECT_EQ(value(6), "\"0.1px\"");
  EXPECT_EQ(value(7), "\"1e+21px0.3333333333333333\"");
  node(8, R"({"type":"value","value":NaN})");
  node(9, R"({"type":"value","value":"0"})");
  node(10, R"({"type":"value","value":"if"})");
  node(11, R"({"type":"value","value":"else"})");
  // NaN takes the if branch, while the string "0" counts as the number 0 and takes the else
  // branch. Without an else block the result is 0.
  node(12, R"({"type":"cond","cond":8,"ifBlock":10,"elseBlock":11})");
  node(13, R"({"type":"cond","cond":9,"ifBlock":10,"elseBlock":11})");
  node(14, R"({"type":"cond","cond":9,"ifBlock":10})");
  EXPECT_EQ(value(12), "\"if\"");
  EXPECT_EQ(value(13), "\"else\"");
  EXPECT_EQ(value(14), "0");
  // With control points (0, 0) and (1, 1) the curve is the diagonal, so the output should equal
  // the input. The tolerance allows for solving the curve numerically.
  for (double x : {0.0, 0.25, 0.5, 0.9, 1.0}) {
    NodeGraph g;
    g.createNode(1, json("{\"type\":\"value\",\"value\":" + std::to_string(x) + "}"));
    g.createNode(2, json(R"({"type":"bezier","input":1,"mX1":0,"mY1":0,"mX2":1,"mY2":1})"));
    EXPECT_NEAR(g.getValue(2, 0).number, x, 1e-5) << x;
  }
  // Each entry becomes an object with one key, in the order given, because the order of transforms
  // matters. A nodeID is evaluated, while a value is passed on as it is.
  node(20,
       R"({"type":"transform","transform":[{"property":"scale","nodeID":1},{"property":"rotate","value":"4deg"}]})");
  EXPECT_EQ(value(20), R"([{"scale":0.1},{"rotate":"4deg"}])");
}

TEST_F(NodeGraphEval, FunctionsReadTheirArgumentsAndFinishedCallsLeaveNoKeys) {
  node(1, R"({"type":"value","value":10})");
  node(2, R"({"type":"value","value":20})");
  node(3, R"({"type":"param"})");
  node(4, R"({"type":"value","value":1})");
  node(5, R"({"type":"op","op":"add","input":[3,4]})");
  node(6, R"({"type":"func","what":5})");
  // Both calls run the same body, node 5, in the same generation: 10 + 1 = 11 here and 20 + 1 = 21
  // in node 8, together 32. Memos must therefore be kept per call; with a shared one the second
  // call would also yield 11 and the sum would be 22.
  node(7, R"({"type":"callfunc","what":6,"args":[1],"params":[3]})");
  node(8, R"({"type":"callfunc","what":6,"args":[2],"params":[3]})");
  node(9, R"({"type":"op","op":"add","input":[7,8]})");
  EXPECT_EQ(value(9), "32");
  EXPECT_EQ(value(3), "null") << "a parameter outside a call";
  graph.step(1);
  EXPECT_EQ(value(9), "32");
  // Stamps and memo entries of /7 and /8 went when each call ended: only top-level keys stay.
  graph.step(2);
  EXPECT_EQ(value(9), "32");
  // The 4 is a reference to node 4, whose value is 1, so the set yields 1. Its target is a
  // parameter outside any call, which leaves nowhere to store the value and records the error.
  node(10, R"({"type":"set","what":3,"value":4})");
  EXPECT_EQ(value(10), "1");
  EXPECT_EQ(graph.error(), "Reanimated: parameter has no call context");
}

TEST_F(NodeGraphEval, AssignmentsAndClocks) {
  node(1, R"({"type":"value","value":1})");
  node(2, R"({"type":"op","op":"add","input":[1]})");
  // Node 2 is an operator, so it cannot be assigned. The error is recorded, but evaluation goes on
  // and returns the assigned value.
  node(3, R"({"type":"set","what":2,"value":1})");
  EXPECT_EQ(value(3), "1") << "the set still yields its value";
  EXPECT_EQ(graph.error(), "Reanimated: set target is not a value or parameter node");
  node(10, R"({"type":"clock"})");
  node(11, R"({"type":"param"})");
  node(12, R"({"type":"clockStart","clock":11})");
  node(13, R"({"type":"func","what":12})");
  // The parameter must lead to the clock node itself and not to its value, or clockStart inside
  // the function would have nothing to start.
  node(14, R"({"type":"callfunc","what":13,"args":[10],"params":[11]})");
  node(15, R"({"type":"clockTest","clock":10})");
  node(16, R"({"type":"clockStop","clock":10})");
  EXPECT_EQ(value(14), "0");
  EXPECT_EQ(graph.error(), "");
  EXPECT_EQ(value(15), "1") << "started through the parameter";
  // The step returns true while a clock runs, meaning that another frame is needed, and false once
  // node 16 has stopped it.
  EXPECT_TRUE(graph.step(5));
  EXPECT_EQ(value(10, 99), "99") << "getValue sets the time";
  EXPECT_EQ(value(10, 5), "99") << "a second getValue in the same generation reads the memo";
  value(16);
  EXPECT_FALSE(graph.step(6));
  // Outside a call the parameter refers to no node, so there is no clock to start.
  EXPECT_EQ(value(12), "null");
  EXPECT_EQ(graph.error(), "Reanimated: invalid clock parameter");
  node(17, R"({"type":"clockTest","clock":1})");
  EXPECT_EQ(value(17), "null");
  EXPECT_EQ(graph.error(), "Reanimated: clock operation requires a clock");
}

TEST_F(NodeGraphEval, UpdatePassAndOutputs) {
  node(1, R"({"type":"value","value":0.5})");
  node(2, R"({"type":"value","value":"red"})");
  node(3, R"({"type":"style","style":{"color":2,"opacity":1}})");
  node(4, R"({"type":"props","props":{"opacity":1,"box":3}})");
  // Node 1 is connected to the props node alone. The style node 3 is reached by reference when
  // node 4 is evaluated, so it needs no connection of its own.
  graph.connectNodes(1, 4);
  graph.step(0);
  EXPECT_TRUE(graph.takeOutputs().empty()) << "a props node without a view is not evaluated";
  graph.connectNodeToView(4, 7);
  // Sorts properties by name: opacity, from the first list, comes out as a record of kind 0 and
  // color as one of kind 2. One evaluation of a props node can therefore give several records.
  graph.configureProps(json(R"(["opacity", 3])"), json("\"color\""));
  EXPECT_TRUE(graph.pending());
  graph.step(1);
  EXPECT_FALSE(graph.pending());
  std::vector<GraphOutput> out = graph.takeOutputs();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].kind, 0);
  EXPECT_EQ(out[0].node, 4);
  EXPECT_EQ(out[0].view, 7);
  EXPECT_EQ(print(out[0].value), R"({"opacity":0.5})");
  EXPECT_EQ(out[1].kind, 2);
  EXPECT_EQ(print(out[1].value), R"({"color":"red"})") << "style members under their own names";
  // Marks node 1 as updated; the next step follows its connection to node 4 and evaluates that
  // again. The unchanged color is sent once more along with the new opacity.
  graph.setValue(1, json("0.75"));
  graph.step(2);
  out = graph.takeOutputs();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(print(out[0].value), R"({"opacity":0.75})");
  EXPECT_TRUE(graph.takeOutputs().empty());
  graph.connectNodeToView(1, 3);
  EXPECT_EQ(graph.error(), "Reanimated: view connection requires a props node");
}

TEST_F(NodeGraphEval, Events) {
  node(5, R"({"type":"value","value":0})");
  // The last item of a mapping is the target node and the items before it are the path into the
  // payload, so this one stores a.b in node 5. A mapping with just a target receives the whole
  // payload.
  node(6, R"({"type":"event","argMapping":[["a","b",5]]})");
  node(7, R"({"type":"event","argMapping":[[40],[5]]})");
  graph.event(6, json(R"({"a":{"b":3}})"));
  EXPECT_EQ(graph.error(), "");
  // No step lies between the two events, yet node 5 reads 3 and then null. An event's assignment
  // must therefore replace the memo of the current generation.
  EXPECT_EQ(value(5), "3");
  graph.event(6, json("{}"));
  EXPECT_EQ(value(5), "null") << "an empty payload assigns undefined";
  graph.step(0);
  EXPECT_EQ(value(5), "null");
  graph.event(7, json("9"));
  EXPECT_EQ(graph.error(), "Reanimated: node 40 does not exist");
  graph.step(1);
  EXPECT_EQ(value(5), "null") << "the mapping after a failing one is not applied";
  graph.validateEvent(5);
  EXPECT_EQ(graph.error(), "Reanimated: event connection requires an event node");
}

TEST_F(NodeGraphEval, DepthIsLimitedAndCyclesReadTheirMemo) {
  node(0, R"({"type":"value","value":1})");
  // Every add has a single input and passes the 1 along. Evaluating node 300 would nest 301 nodes
  // and exceeds the limit of 256, while node 200 nests 201 and succeeds.
  for (int i = 1; i <= 300; ++i) node(i, R"({"type":"op","op":"add","input":[)" + std::to_string(i - 1) + "]}");
  value(300);
  EXPECT_EQ(graph.error(), "Reanimated: evaluation nested deeper than 256 nodes");
  // Opens a new generation, so that the next evaluation does not depend on what the refused one
  // left behind.
  graph.step(0);
  EXPECT_EQ(value(200), "1");
  EXPECT_EQ(graph.error(), "");
  // The node is its own input. At first it has no memo and reads undefined, which adds as 0: 0 + 1
  // = 1. After a step it reads that 1 and gives 2, so a cycle ends instead of recursing up to the
  // depth limit.
  node(400, R"({"type":"op","op":"add","input":[400,0]})");
  EXPECT_EQ(value(400), "1") << "the cycle read undefined (0) the first time";
  graph.step(1);
  EXPECT_EQ(value(400), "2") << "and its previous memo after";
  // A long chain of connections is refused the same way by the update pass.
  NodeGraph chain;
  for (int i = 0; i < 300; ++i) chain.createNode(i, json(R"({"type":"value","value":1})"));
  // The last link joins 298 to 299, so the walk that starts at the updated node 0 would go 300
  // nodes deep.
  for (int i = 0; i + 1 < 300; ++i) chain.connectNodes(i, i + 1);
  chain.setValue(0, json("2"));
  chain.step(0);
  EXPECT_EQ(chain.error(), "Reanimated: node connections nested deeper than 256 nodes");
}

}  // namespace
}  // namespace tarvo::render::anim
