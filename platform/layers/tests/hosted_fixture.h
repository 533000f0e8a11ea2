// A realm-side surface tree and the layer host's view of it, joined without a channel:
// each commit's descriptors are duplicated as the channel would.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "hosted_contents.h"
#include "hosted_render.h"
#include "realm/surfaces/layer_commit.h"
#include "realm/surfaces/tarvo_surfaces.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::layers::fixtures {

struct HostedFixture {
  std::shared_ptr<realm::Layer> root = std::make_shared<realm::Layer>();
  std::shared_ptr<realm::TarvoSurfaces> surfaces = realm::TarvoSurfaces::create(
      root, [] { return 1.0; }, [](std::function<void()>) {});
  realm::LayerCommitWriter writer;
  HostedContents contents;
  std::optional<realm::HostedCommit> tree;

  static void drain() { EXPECT_TRUE(dispatch::drainMainQueue()); }

  std::shared_ptr<realm::TarvoSurfaceLayer> surface(int32_t id, uint32_t w, uint32_t h,
                                                    std::array<uint8_t, 4> bgra = {0, 0, 255, 255}) {
    auto layer = surfaces->add(id);
    drain();
    layer->setDrawableSize(w, h);
    auto drawable = layer->nextDrawable();
    EXPECT_TRUE(drawable);
    for (size_t i = 0; drawable && i < drawable->texture->byteSize(); i += 4)
      std::memcpy(drawable->texture->data() + i, bgra.data(), 4);
    drawable.reset();
    layer->presenting()();
    return layer;
  }

  // Commits the realm side and hands the commit to the host side.
  void commit(bool copyNow = true) {
    realm::LayerCommit commit = writer.write(5, *root);
    realm::TarvoChannel::Descriptors descriptors;
    for (int fd : commit.descriptors) descriptors.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    tree = realm::readLayerCommit(commit.message);
    ASSERT_TRUE(tree);
    contents.apply(*tree, std::move(descriptors), copyNow);
  }

  // The host's node for the tree at `now`; the caller owns it.
  GskRenderNode* render(double now = 0) {
    return renderHostedLayer(tree->root, now, [this](uint64_t id) { return contents.texture(id); });
  }
};

// Every node of a tree, depth first, parents before children.
inline void collectNodes(GskRenderNode* node, std::vector<GskRenderNode*>& out) {
  if (!node) return;
  out.push_back(node);
  switch (gsk_render_node_get_node_type(node)) {
    case GSK_CONTAINER_NODE:
      for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i)
        collectNodes(gsk_container_node_get_child(node, i), out);
      break;
    case GSK_TRANSFORM_NODE: collectNodes(gsk_transform_node_get_child(node), out); break;
    case GSK_OPACITY_NODE: collectNodes(gsk_opacity_node_get_child(node), out); break;
    case GSK_CLIP_NODE: collectNodes(gsk_clip_node_get_child(node), out); break;
    case GSK_ROUNDED_CLIP_NODE: collectNodes(gsk_rounded_clip_node_get_child(node), out); break;
    case GSK_BLUR_NODE: collectNodes(gsk_blur_node_get_child(node), out); break;
    default: break;
  }
}

inline std::vector<GskRenderNode*> nodesOfType(GskRenderNode* root, GskRenderNodeType type) {
  std::vector<GskRenderNode*> all, out;
  collectNodes(root, all);
  for (GskRenderNode* node : all)
    if (gsk_render_node_get_node_type(node) == type) out.push_back(node);
  return out;
}

}  // namespace tarvo::layers::fixtures
