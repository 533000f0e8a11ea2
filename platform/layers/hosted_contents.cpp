/*
 * Keeps a table of pixel buffers by id, where each entry pairs a mapping with a copy of one frame
 * taken from it. apply changes the table, and copyFrames brings the copies up to the serials a
 * layer tree names; texture and node read nothing but those copies, so a frame shows once it has
 * been copied. keepCairoImages chooses the kind of copy and drops the ones already held, so it
 * belongs before the copying. The mapping and the marker are raw owned pointers, released by hand
 * before an entry leaves the table.
 */
#include "hosted_contents.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <utility>

namespace tarvo::layers {

HostedContents::~HostedContents() {
  for (auto& [id, buffer] : buffers_) unmap(buffer);
}

void HostedContents::unmap(Buffer& buffer) {
  if (buffer.pixels) munmap(const_cast<uint8_t*>(buffer.pixels), buffer.length);
  buffer.pixels = nullptr;
  dropCopy(buffer);
}

void HostedContents::dropCopy(Buffer& buffer) {
  buffer.texture = {};
  buffer.image = CairoImage();
  // The exchange clears the pointer along with the unref, so dropping the same copy twice does not
  // release the marker twice.
  if (buffer.marker) gsk_render_node_unref(std::exchange(buffer.marker, nullptr));
  buffer.copied = false;
}

void HostedContents::keepCairoImages(bool cairo) {
  if (cairo == cairoImages_) return;
  cairoImages_ = cairo;
  for (auto& [id, buffer] : buffers_) dropCopy(buffer);
}

void HostedContents::apply(const realm::HostedCommit& commit, realm::TarvoChannel::Descriptors descriptors,
                           bool copyNow) {
  // Gone ids are handled before the new buffers, so an id named in both lists ends up as the new
  // buffer.
  for (uint64_t id : commit.gone) {
    auto it = buffers_.find(id);
    if (it == buffers_.end()) continue;
    unmap(it->second);
    buffers_.erase(it);
  }
  for (size_t i = 0; i < commit.buffers.size(); ++i) {
    const realm::HostedBuffer& info = commit.buffers[i];
    if (i >= descriptors.size()) break;
    const int fd = descriptors[i].get();
    Buffer buffer;
    buffer.width = info.width;
    buffer.height = info.height;
    // The descriptor's own size decides what may be read: a buffer smaller than its
    // stated width and height is refused instead of read past its end.
    struct stat status {};
    // Four bytes a pixel and no padding between rows: 100x50 needs 20000 bytes.
    const uint64_t needed = uint64_t(info.width) * 4 * info.height;
    if (fstat(fd, &status) != 0 || needed == 0 || uint64_t(status.st_size) < needed) {
      std::fprintf(stderr, "[layer host] buffer %llu refused: %llu bytes for %ux%u\n",
                   static_cast<unsigned long long>(info.id), static_cast<unsigned long long>(status.st_size),
                   info.width, info.height);
      continue;
    }
    void* map = mmap(nullptr, needed, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) continue;
    buffer.pixels = static_cast<const uint8_t*>(map);
    buffer.length = needed;
    // The old entry is replaced only once the new mapping exists, so a refused buffer leaves an
    // earlier one with its id in place. It has to be erased first because emplace does not
    // overwrite an existing key.
    if (auto old = buffers_.find(info.id); old != buffers_.end()) {
      unmap(old->second);
      buffers_.erase(old);
    }
    buffers_.emplace(info.id, std::move(buffer));
  }
  if (copyNow) copyFrames(commit.root);
}

namespace {
void buffersShown(const realm::HostedLayer& layer, std::set<uint64_t>& shown) {
  if (layer.contents) shown.insert(layer.contents->first);
  for (const realm::HostedLayer& sub : layer.sublayers) buffersShown(sub, shown);
}
}  // namespace

void HostedContents::copyFrames(const realm::HostedLayer& layer) {
  // The ids are gathered from the whole tree before the first copy, so that copyImage cannot take
  // the image of a buffer that a later layer still shows.
  std::set<uint64_t> shown;
  buffersShown(layer, shown);
  copyFrames(layer, shown);
}

// A surface's buffers take turns: the image of the one shown before (same size, shown no more)
// is taken over and only what differs in the new frame is written into it, and drawn again.
void HostedContents::copyImage(uint64_t id, Buffer& buffer, const std::set<uint64_t>& shown) {
  for (auto& [otherId, other] : buffers_) {
    if (otherId == id || !other.image || shown.count(otherId) || other.width != buffer.width ||
        other.height != buffer.height)
      continue;
    buffer.image = std::move(other.image);
    // The marker described a change in an image this buffer no longer holds. Clearing copied makes
    // it copy again when a tree next names it, even with the same serial.
    if (other.marker) gsk_render_node_unref(std::exchange(other.marker, nullptr));
    other.copied = false;
    const graphene_rect_t changed = buffer.image.update(buffer.pixels);
    if (changed.size.width > 0) buffer.marker = changeMarkerNode(changed);
    return;
  }
  buffer.image = CairoImage(buffer.pixels, int(buffer.width), int(buffer.height), int(buffer.width) * 4);
}

void HostedContents::copyFrames(const realm::HostedLayer& layer, const std::set<uint64_t>& shown) {
  if (layer.contents) {
    auto it = buffers_.find(layer.contents->first);
    // With serial 7 copied, a tree naming 7 again costs nothing, while one naming 8 copies afresh.
    if (it != buffers_.end() && it->second.pixels &&
        (!it->second.copied || it->second.serial != layer.contents->second)) {
      Buffer& buffer = it->second;
      dropCopy(buffer);
      if (cairoImages_) {
        copyImage(it->first, buffer, shown);
      } else {
        // g_bytes_new duplicates the pixels, so the texture does not change when the shared
        // mapping is drawn into again.
        GBytes* bytes = g_bytes_new(buffer.pixels, buffer.length);
        buffer.texture = app::GObjectPtr<GdkTexture>::adopt(gdk_memory_texture_new(
            int(buffer.width), int(buffer.height), GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, bytes, size_t(buffer.width) * 4));
        g_bytes_unref(bytes);
      }
      buffer.serial = layer.contents->second;
      buffer.copied = true;
    }
  }
  for (const realm::HostedLayer& sub : layer.sublayers) copyFrames(sub, shown);
}

GdkTexture* HostedContents::texture(uint64_t buffer) const {
  auto it = buffers_.find(buffer);
  return it == buffers_.end() ? nullptr : it->second.texture.get();
}

GskRenderNode* HostedContents::node(uint64_t buffer, const graphene_rect_t& area) const {
  auto it = buffers_.find(buffer);
  if (it == buffers_.end()) return nullptr;
  const Buffer& b = it->second;
  if (b.image) return placedImageNode(b.image.node(), b.image.width(), b.image.height(), area, b.marker);
  return b.texture ? gsk_texture_node_new(b.texture.get(), &area) : nullptr;
}

}  // namespace tarvo::layers
