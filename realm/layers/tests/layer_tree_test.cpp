/*
 * Exercises layer ownership and transaction nesting. Superlayers hold their sublayers strongly, so
 * the tests watch where a layer ends up and when it dies. The context tests compare the live root
 * with the committed frame, which may differ while a transaction is open.
 */
#include <gtest/gtest.h>

#include "realm/layers/layer_context.h"

using namespace tarvo::realm;

TEST(LayerTree, ALayerHasOneSuperlayerAtATime) {
  auto a = std::make_shared<Layer>();
  auto b = std::make_shared<Layer>();
  auto child = std::make_shared<Layer>();
  a->addSublayer(child);
  b->addSublayer(child);  // moves it
  EXPECT_TRUE(a->sublayers().empty());
  ASSERT_EQ(b->sublayers().size(), 1u);
  EXPECT_EQ(child->superlayer(), b.get());

  a->addSublayer(a);  // a layer cannot hold itself
  EXPECT_TRUE(a->sublayers().empty());
  EXPECT_EQ(a->superlayer(), nullptr);
}

TEST(LayerTree, RemovingTheLastReferenceFromItsSuperlayerIsSafe) {
  auto parent = std::make_shared<Layer>();
  std::weak_ptr<Layer> weak;
  {
    auto child = std::make_shared<Layer>();
    parent->addSublayer(child);
    // Leaving this block drops the local reference, so the parent's becomes the last one.
    weak = child;
  }
  // Only the parent holds the child now; it removes itself while the parent lets go.
  weak.lock()->removeFromSuperlayer();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(parent->sublayers().empty());
}

TEST(LayerContext, CommitsWhenTheOutermostTransactionEnds) {
  auto root = std::make_shared<Layer>();
  LayerContext context(root);
  EXPECT_NE(context.contextId(), 0u);
  // The temporary context is compared while the first is alive, so the two ids must differ.
  EXPECT_NE(LayerContext(std::make_shared<Layer>()).contextId(), context.contextId());
  {
    LayerContext::Transaction outer(context);
    {
      LayerContext::Transaction inner(context);
      root->frame = {0, 0, 10, 20};
    }
    // Ending the inner transaction must not commit: the new frame is set on the root but not yet
    // visible in the context.
    EXPECT_EQ(context.commits(), 0u) << "still inside the outer transaction";
    EXPECT_EQ(context.committedFrame(), LayerRect{});
  }
  EXPECT_EQ(context.commits(), 1u);
  EXPECT_EQ(context.committedFrame(), (LayerRect{0, 0, 10, 20}));
}
