#pragma once

#include "byte_stream.h"
#include "canvas.h"
#include "command_format.h"

#include <functional>
#include <unordered_map>
#include <vector>

namespace tarvo::gfx {

// Where a raster canvas's commands go: the module's import wiring hands them to the
// native rasteriser; tests hand them to it directly.
class CommandSink {
 public:
  virtual ~CommandSink() = default;
  // Executes one command buffer; false when the native side refused it.
  virtual bool submit(const uint8_t* data, size_t size) = 0;
  // The native handle for an image made in the module (0 when it could not be made).
  virtual uint32_t uploadImage(const Image& image) = 0;
};

// A canvas whose draws are encoded into a command buffer and executed natively at
// flush(), so a frame costs one boundary crossing per flush, not one per draw.
class RasterCanvas : public Canvas {
 public:
  RasterCanvas(int width, int height, CommandSink* sink);
  ~RasterCanvas() override;
  // Hands the buffered commands over; the save stack carries on (the state is re-sent
  // with the next commands). False, keeping the commands, while a layer is open; false
  // when the sink refused them.
  bool flush();
  const std::vector<uint8_t>& pendingCommands() const { return bytes_; }
  // Draws left out because their paint uses effect objects the rasteriser does not
  // run yet, or an image could not be uploaded.
  int skippedDraws() const { return skipped_; }
  bool hasSurface() const override { return true; }
  // The shape draws a picture's op makes are sent with its identity (DrawIdentity), so the
  // raster can keep their coverage from one playback of the picture to the next: from its
  // second buffer on, so that a picture made afresh for every frame keeps nothing.
  void willPlayPictureOp(uint32_t pictureId, uint32_t opIndex) override;
  // The content generation: a number unique among the drawing layer's ids that changes with
  // every draw or layer made on this canvas (plain saves, clips and matrices leave it).
  uint32_t contentGeneration() const {
    if (generation_ == 0) generation_ = nextUniqueId();
    return generation_;
  }

 protected:
  void willSave() override;
  SaveLayerStrategy getSaveLayerStrategy(const SaveLayerRec& rec) override;
  void willRestore() override;
  void onClipRect(const Rect& r, ClipOp op, bool aa) override;
  void onClipRRect(const RRect& rr, ClipOp op, bool aa) override;
  void onClipPath(const Path& p, ClipOp op, bool aa) override;
  void onDrawPaint(const Paint& paint) override;
  void onDrawRect(const Rect& r, const Paint& paint) override;
  void onDrawRRect(const RRect& rr, const Paint& paint) override;
  void onDrawDRRect(const RRect& outer, const RRect& inner, const Paint& paint) override;
  void onDrawOval(const Rect& r, const Paint& paint) override;
  void onDrawArc(const Rect& r, float start, float sweep, bool useCenter, const Paint& paint) override;
  void onDrawPath(const Path& p, const Paint& paint) override;
  void onDrawPoints(PointMode mode, const Point* pts, int count, const Paint& paint) override;
  void onDrawVertices(const Vertices* vertices, BlendMode mode, const Paint& paint) override;
  void onDrawGlyphRun(const GlyphRun& run, Point origin, const Paint& paint) override;
  void onDrawImageRect(const Image* image, const Rect& src, const Rect& dst, const SamplingOptions& s,
                       const Paint* paint, SrcRectConstraint constraint) override;
  // A drawable draws afresh (a live part of a retained picture): its draws are not the
  // picture op's.
  void onDrawDrawable(Drawable* drawable, const Matrix* matrix) override;
  // A picture played again under the same matrix and clip, and after the same matrix was
  // sent, encodes to the same commands: they are copied from its last playback instead of
  // being played op by op (pictures holding drawables, which draw afresh, are always played).
  void onDrawPicture(const Picture* picture, const Matrix* matrix, const Paint* paint) override;

 private:
  // Sends the identity of the shape draw about to be encoded when it is a picture op's.
  void identifyDraw();
  void startBuffer();
  size_t begin(cmd::Op op);
  void end(size_t at);
  void syncMatrix();
  // mapped: the draw is placed by the current matrix, which must then be finite too.
  bool encodable(const Paint& paint, bool mapped = true);
  bool rejects(const Rect& local, const Paint& paint) const;
  void writePaint(const Paint& paint);
  void encodeClip(cmd::Op op, const std::function<void()>& geometry, ClipOp clipOp, bool aa);
  // A clip by geometry that is not finite: intersecting clips everything away.
  void clipToNothing(ClipOp op);

  CommandSink* sink_;
  std::vector<uint8_t> bytes_;
  ByteWriter w_;
  uint32_t opCount_ = 0;
  Matrix sentMatrix_;
  bool matrixSent_ = false;
  // Per open save: whether it is a layer, and the clip commands (with their matrices)
  // made at that level. A new buffer after a flush replays them so the native side sees
  // the same clip; layers cannot stay open across a flush.
  struct Level {
    bool layer = false;
    std::vector<uint8_t> clipBytes;
    uint32_t clipOps = 0;
  };
  std::vector<Level> levels_;
  int skipped_ = 0;
  mutable uint32_t generation_ = 0;  // 0: drawn to since last asked
  // The picture op being played (picture 0: none) and the draws it has made so far.
  struct PlayedOp {
    uint32_t picture = 0, op = 0, draws = 0;
  };
  PlayedOp playing_;
  // A picture's commands as its last playback encoded them, with what they were encoded after
  // and the state they leave.
  struct PlayedPicture {
    M44 matrix;
    IRect clip;
    bool clipIsRect = false, clipIsAA = false;
    bool matrixSentBefore = false;
    Matrix sentBefore;
    bool cacheable = true;  // false: the picture holds drawables
    bool captured = false;  // bytes hold its commands (it was played twice)
    std::vector<uint8_t> bytes;
    uint32_t ops = 0;
    int skipped = 0;
    bool matrixSentAfter = false;
    Matrix sentAfter;
    // The images the commands name, with the handles they were sent with.
    std::vector<std::pair<Ref<Image>, uint32_t>> images;
    uint64_t usedIn = 0;  // the last flush count it was played at
    size_t size() const { return bytes.size() + images.size() * sizeof(images[0]); }
  };
  bool replayPicture(PlayedPicture& played);
  // The buffers each picture played lately was first and last played in, and the last one
  // looked up (a picture's ops come one after another).
  struct Sighting {
    uint64_t first = 0, last = 0;
  };
  std::unordered_map<uint32_t, Sighting> seen_;
  uint32_t seenId_ = 0;
  bool seenBefore_ = false;
  std::unordered_map<uint32_t, PlayedPicture> played_;  // by picture id
  size_t playedBytes_ = 0;
  uint64_t flushes_ = 0;
  bool playingPicture_ = false;  // a picture being played op by op to be kept
  // The commands kept at most, and the flushes a picture not played since is kept for.
  static constexpr size_t kPlayedBytes = size_t(8) << 20;
  static constexpr uint64_t kPlayedFlushes = 4;
  // Images the pending buffer names: their native copies must outlive it, even when the
  // caller lets go of an image before the flush.
  std::vector<Ref<Image>> pendingImages_;
  ImageHandleFn imageHandles();
};

// Writes the paint as the command format lays it out (exposed for the format tests).
// False when an effect of the paint cannot be written (the bytes are then unusable).
bool writeCommandPaint(ByteWriter& w, const Paint& p, const ImageHandleFn& images = {});

}  // namespace tarvo::gfx
