// Native surfaces shown in the window: frames per second of a 390 × 844 surface drawn,
// presented, committed across a realm channel and copied by the layer host; and the
// layer host's compositing time per frame (GSK nodes rendered by the cairo renderer) against
// a plain texture node of the same surface.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "hosted_contents.h"
#include "hosted_render.h"
#include "realm/surfaces/layer_commit.h"
#include "realm/surfaces/tarvo_surfaces.h"
#include "tarvo/dispatch/queue.h"
#include "bench_exit.h"

using namespace tarvo;

namespace {

// The first texture node of a tree, depth first.
GskRenderNode* firstTexture(GskRenderNode* node) {
  if (!node) return nullptr;
  switch (gsk_render_node_get_node_type(node)) {
    case GSK_TEXTURE_NODE: return node;
    case GSK_CONTAINER_NODE:
      for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i)
        if (GskRenderNode* found = firstTexture(gsk_container_node_get_child(node, i))) return found;
      return nullptr;
    case GSK_TRANSFORM_NODE: return firstTexture(gsk_transform_node_get_child(node));
    case GSK_CLIP_NODE: return firstTexture(gsk_clip_node_get_child(node));
    case GSK_ROUNDED_CLIP_NODE: return firstTexture(gsk_rounded_clip_node_get_child(node));
    default: return nullptr;
  }
}

constexpr uint32_t kWidth = 390, kHeight = 844;

const char* kLayout = R"([{"id":1,"visible":true,"x":0,"y":0,"width":390,"height":844,
  "clip":{"x":0,"y":0,"width":390,"height":844},"order":1,"opacity":1,"radius":[40,40,40,40],
  "shadows":[{"color":[0,0,0,0.3],"x":0,"y":8,"blur":24,"spread":0}]}])";

struct RealmSide {
  std::shared_ptr<realm::Layer> root = std::make_shared<realm::Layer>();
  std::shared_ptr<realm::TarvoSurfaces> surfaces = realm::TarvoSurfaces::create(
      root, [] { return 1.0; }, [](std::function<void()>) {});
  std::shared_ptr<realm::TarvoSurfaceLayer> layer;

  RealmSide() {
    layer = surfaces->add(1);
    dispatch::runMainUntil([] { return false; }, std::chrono::milliseconds(10));
    surfaces->layout(kLayout);
    layer->setDrawableSize(kWidth, kHeight);
  }

  bool drawFrame(uint8_t shade) {
    auto drawable = layer->nextDrawable();
    if (!drawable) return false;
    std::memset(drawable->texture->data(), shade, drawable->texture->byteSize());
    drawable.reset();
    layer->presenting()();
    return true;
  }
};

// Draw, present, commit over a socket pair, and copy on the host side: one frame each.
void BM_SurfaceFramesToLayerHost(benchmark::State& state) {
  RealmSide realmSide;
  realm::LayerCommitWriter writer;
  layers::HostedContents contents;
  uint64_t received = 0;
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  auto sender = realm::TarvoChannel::create(fds[0], realm::TarvoChannel::Handler{});
  auto receiver = realm::TarvoChannel::create(
      fds[1],
      [&](const realm::TarvoChannel::Message& m, realm::TarvoChannel::Reply, realm::TarvoChannel::Descriptors d) {
        if (auto commit = realm::readLayerCommit(m)) contents.apply(*commit, std::move(d));
        ++received;
      });
  uint64_t sent = 0;
  for (auto _ : state) {
    realmSide.drawFrame(uint8_t(sent));
    realm::LayerCommit commit = writer.write(1, *realmSide.root);
    sender->send(commit.message, commit.descriptors);
    ++sent;
    dispatch::runMainUntil([&] { return received == sent; }, std::chrono::milliseconds(5000));
  }
  state.SetItemsProcessed(int64_t(sent));
  state.counters["frames_per_second"] = benchmark::Counter(double(sent), benchmark::Counter::kIsRate);
  sender->close();
  receiver->close();
}
BENCHMARK(BM_SurfaceFramesToLayerHost)->Unit(benchmark::kMillisecond)->UseRealTime();

// The host's work per shown frame: the node tree of the committed layers (a 390 × 844 surface
// with rounded corners and a soft shadow), rendered by the cairo renderer (the renderer the
// program chooses where there is no GPU). The reference in the same run renders a plain
// texture node of the same surface.
struct Compositing {
  RealmSide realmSide;
  realm::LayerCommitWriter writer;
  layers::HostedContents contents;
  std::optional<realm::HostedCommit> tree;
  GskRenderer* renderer = gsk_cairo_renderer_new();
  graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, float(kWidth), float(kHeight));

  Compositing() {
    realmSide.drawFrame(200);
    realm::LayerCommit commit = writer.write(1, *realmSide.root);
    tree = realm::readLayerCommit(commit.message);
    realm::TarvoChannel::Descriptors descriptors;
    for (int fd : commit.descriptors) descriptors.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    contents.apply(*tree, std::move(descriptors));
  }
  ~Compositing() {
    if (gsk_renderer_is_realized(renderer)) gsk_renderer_unrealize(renderer);
    g_object_unref(renderer);
  }
  bool start(benchmark::State& state) {
    if (gsk_renderer_realize(renderer, nullptr, nullptr)) return true;
    state.SkipWithError("the cairo renderer does not start here");
    return false;
  }
  void show(GskRenderNode* node) {
    GdkTexture* frame = gsk_renderer_render_texture(renderer, node, &viewport);
    benchmark::DoNotOptimize(frame);
    g_object_unref(frame);
    gsk_render_node_unref(node);
  }
};

void BM_LayerHostCompositing(benchmark::State& state) {
  Compositing c;
  if (!c.start(state)) return;
  for (auto _ : state)
    c.show(layers::renderHostedLayer(c.tree->root, 0, [&](uint64_t id) { return c.contents.texture(id); }));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayerHostCompositing)->Unit(benchmark::kMillisecond);

// The same with the shadow kept as a texture, as the host does under renderers that keep
// textures on the GPU; the cairo renderer converts the texture every frame, so here it costs
// more than the shadow node it replaces (which is why the host keeps shadows only elsewhere).
void BM_LayerHostCompositingKeptShadow(benchmark::State& state) {
  Compositing c;
  if (!c.start(state)) return;
  layers::ShadowTextures shadows;
  for (auto _ : state)
    c.show(layers::renderHostedLayer(
        c.tree->root, 0, [&](uint64_t id) { return c.contents.texture(id); }, &shadows));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayerHostCompositingKeptShadow)->Unit(benchmark::kMillisecond);

// Reference: the surface's texture alone, as a plain texture node.
void BM_ReferencePlainTextureNode(benchmark::State& state) {
  Compositing c;
  if (!c.start(state)) return;
  GskRenderNode* shown =
      layers::renderHostedLayer(c.tree->root, 0, [&](uint64_t id) { return c.contents.texture(id); });
  GdkTexture* texture = gsk_texture_node_get_texture(firstTexture(shown));
  graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, float(kWidth), float(kHeight));
  for (auto _ : state) c.show(gsk_texture_node_new(texture, &area));
  gsk_render_node_unref(shown);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferencePlainTextureNode)->Unit(benchmark::kMillisecond);

}  // namespace

TARVO_BENCHMARK_MAIN()
