// The application's activation as the permission watch hears it.
#include <gtest/gtest.h>

#include <vector>

#include "nodehost/application_activity.h"

namespace tarvo::nodehost {
namespace {

TEST(ActivationEdge, FiresOnlyWhenTheFocusComesFromOutsideTheApplication) {
  struct Case {
    const char* name;
    std::vector<bool> anyActive;  // successive focus states of the application's windows
    int activations;
  };
  const Case cases[] = {
      {"first focus", {true}, 1},
      {"focus kept while moving between its windows", {true, true, true}, 1},
      {"left and came back twice", {true, false, true, false, true}, 3},
      {"never focused", {false, false}, 0},
      {"repeated losses", {true, false, false, true}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActivationEdge edge;
    int activations = 0;
    for (bool active : c.anyActive) activations += edge.update(active);
    EXPECT_EQ(activations, c.activations);
  }
}

}  // namespace
}  // namespace tarvo::nodehost
