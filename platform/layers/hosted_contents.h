// The pixel buffers of one realm process's layer context as the layer host sees them:
// each buffer's descriptor mapped read-only once, and a texture copied from it for the
// frame (serial) a commit names. The copy is taken when the commit arrives, so the
// realm process may draw into the buffer again without the host showing half a frame
// for long.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "app/GObjectPtr.h"
#include "cairo_image_node.h"
#include "realm/channel/tarvo_channel.h"
#include "realm/surfaces/layer_commit.h"

namespace tarvo::layers {

class HostedContents {
 public:
  HostedContents() = default;
  ~HostedContents();
  HostedContents(const HostedContents&) = delete;
  HostedContents& operator=(const HostedContents&) = delete;

  // Maps the commit's new buffers (one descriptor each), lets go of the gone ones and, with
  // `copyNow`, copies every frame the tree names that is not copied yet. A host that shows
  // nothing at the moment (a hidden cell, a closing window) leaves the copies to `copyFrames`
  // when it draws, so commits it cannot show cost no copies.
  void apply(const realm::HostedCommit& commit, realm::TarvoChannel::Descriptors descriptors, bool copyNow = true);
  // Copies the frames the tree names that are not copied yet.
  void copyFrames(const realm::HostedLayer& layer);
  // With true the frames are copied into cairo images (cairoImageNode) instead of textures, for a
  // host drawn by the cairo renderer; a change of kind copies every frame again when next asked.
  void keepCairoImages(bool cairo);
  // The texture of a buffer's frame; null when the buffer is unknown or unusable, or when frames
  // are kept as cairo images.
  GdkTexture* texture(uint64_t buffer) const;
  // A node showing a buffer's frame stretched over `area`, whichever kind it is kept as; null
  // when the buffer is unknown or unusable. The caller owns it.
  GskRenderNode* node(uint64_t buffer, const graphene_rect_t& area) const;
  size_t bufferCount() const { return buffers_.size(); }

 private:
  struct Buffer {
    const uint8_t* pixels = nullptr;
    size_t length = 0;
    uint32_t width = 0, height = 0;
    uint64_t serial = 0;
    bool copied = false;
    app::GObjectPtr<GdkTexture> texture;
    CairoImage image;                 // the frame as a cairo image
    GskRenderNode* marker = nullptr;  // owned; what changed in the image with the frame, if it was kept
  };
  static void unmap(Buffer& buffer);
  static void dropCopy(Buffer& buffer);
  void copyFrames(const realm::HostedLayer& layer, const std::set<uint64_t>& shown);
  void copyImage(uint64_t id, Buffer& buffer, const std::set<uint64_t>& shown);

  std::map<uint64_t, Buffer> buffers_;
  bool cairoImages_ = false;
};

}  // namespace tarvo::layers
