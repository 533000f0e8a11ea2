// Native surfaces shown in the window: frames per second of a 390 × 844 surface drawn,
// presented, committed across a realm channel and copied by the layer host; and the
// layer host's compositing time per frame (GSK nodes rendered by the cairo renderer).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "hosted_contents.h"
#include "hosted_render.h"
#include "realm/surfaces/layer_commit.h"
#include "realm/surfaces/tarvo_surfaces.h"
#include "tarvo/dispatch/queue.h"

using namespace tarvo;

namespace {

constexpr uint32_t kWidth = 390, kHeight = 844;

const char* kLayout = R"([{"id":1,"visible":true,"x":0,"y":0,"width":390,"height":844,
  "clip":{"x":0,"y":0,"width":390,"height":844},"order":1,"opacity":1,"radius":[40,40,40,40],
  "shadows":[{"color":[0,0,0,0.3],"x":0,"y":8,"blur":24,"spread":0}]}])";

struct RealmSide {
  std::shared_ptr<realm::Layer> root = std::make_shared<realm::Layer>();
  std::shared_ptr<realm::TarvoSurfaces> surfaces =
      realm::TarvoSurfaces::create(root, [] { return 1.0; }, [](std::function<void()>) {});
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
      fds[1], [&](const realm::TarvoChannel::Message& m, realm::TarvoChannel::Reply, realm::TarvoChannel::Descriptors d) {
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

// The host's work per shown frame: the node tree of the committed layers, rendered.
void BM_LayerHostCompositing(benchmark::State& state) {
  RealmSide realmSide;
  realmSide.drawFrame(200);
  realm::LayerCommitWriter writer;
  layers::HostedContents contents;
  realm::LayerCommit commit = writer.write(1, *realmSide.root);
  auto tree = realm::readLayerCommit(commit.message);
  realm::TarvoChannel::Descriptors descriptors;
  for (int fd : commit.descriptors) descriptors.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  contents.apply(*tree, std::move(descriptors));

  GskRenderer* renderer = gsk_cairo_renderer_new();
  if (!gsk_renderer_realize(renderer, nullptr, nullptr)) {
    state.SkipWithError("the cairo renderer does not start here");
    g_object_unref(renderer);
    return;
  }
  graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, float(kWidth), float(kHeight));
  for (auto _ : state) {
    GskRenderNode* node =
        layers::renderHostedLayer(tree->root, 0, [&](uint64_t id) { return contents.texture(id); });
    GdkTexture* frame = gsk_renderer_render_texture(renderer, node, &viewport);
    benchmark::DoNotOptimize(frame);
    g_object_unref(frame);
    gsk_render_node_unref(node);
  }
  state.SetItemsProcessed(state.iterations());
  gsk_renderer_unrealize(renderer);
  g_object_unref(renderer);
}
BENCHMARK(BM_LayerHostCompositing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
