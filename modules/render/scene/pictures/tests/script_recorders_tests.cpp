// Script picture recorders: a recording into which a retained drawable was played finishes as a
// drawable, others as pictures; a second finish stops the module; the trace snippets. Text
// visits: the recording matrix under the host, the key (stamps left out, NaNs equal), reuse of
// the picture stored on the text leaf and recording anew when an input changes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "gfx/op_log_canvas.h"
#include "retained_support.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

class SurfaceLogCanvas final : public gfx::OpLogCanvas {
 public:
  using OpLogCanvas::OpLogCanvas;
  bool hasSurface() const override { return true; }
};

constexpr std::int32_t kRetain = walk_flag::kRetainedAllowed | walk_flag::kNoOccluders;

class ScriptRecorderTest : public ::testing::Test {
 protected:
  ScriptRecorderTest() {
    w.fixture.add(0, -1, 0, 0, 200, 200);
    w.fixture.add(1, 0, 10, 20, 100, 60);
    w.fixture.add(2, 1, 5, 5, 20, 20);
    w.setFill(1, {1, 0, 0, 1});
    w.setFill(2, {0, 1, 0, 1});
  }
  void frame() {
    PaintWalkParameters p;
    p.canvas = 1;
    p.node = 0;
    p.scale = 1;
    p.pixelWidth = p.pixelHeight = 200;
    p.hasCull = 1;
    p.cull = {0, 0, 200, 200};
    p.flags = kRetain;
    w.walk.run(p);
  }
  int traceEnds() { return w.imports.calls["trace_end"]; }
  RecordingCanvasTable& table() { return w.retainedServices.table; }

  SurfaceLogCanvas canvas{200, 200};
  testing::RetainedWorld w{canvas};
};

TEST_F(ScriptRecorderTest, PlainRecordingFinishesAsAPicture) {
  ScriptPictureRecorder recorder(table(), w.imports, 3);
  ASSERT_NE(recorder.canvas(), nullptr);
  ASSERT_EQ(table().count(moduleAddress(recorder.canvas())), 1u);
  EXPECT_EQ(table().at(moduleAddress(recorder.canvas())).pixelScale, 3);
  gfx::Paint paint;
  recorder.canvas()->drawRect(gfx::Rect::makeLTRB(1, 2, 30, 40), paint);
  const int before = traceEnds();
  EXPECT_FALSE(recorder.finish());
  EXPECT_EQ(traceEnds(), before + 1);
  EXPECT_TRUE(table().empty());
  EXPECT_EQ(recorder.canvas(), nullptr);
  EXPECT_EQ(recorder.drawable(), nullptr);
  EXPECT_EQ(recorder.bytes(), 0);
  const gfx::Ref<gfx::Picture> picture = recorder.takePicture();
  ASSERT_TRUE(picture);
  // Recorded with the bounding-box index: the cull is the drawn content, not the recording bounds.
  EXPECT_LE(picture->cullRect().left, 1);
  EXPECT_GE(picture->cullRect().bottom, 40);
  EXPECT_LT(picture->cullRect().right, 32);
  EXPECT_FALSE(recorder.takePicture());
}

TEST_F(ScriptRecorderTest, RetainedDrawablePlayedIntoTheRecordingMakesItADrawable) {
  // A live text leaf makes the card's record a drawable.
  w.fixture.add(3, 1, 50, 5, 20, 20);
  w.fixture.node(3).kind = 6;
  frame();
  ASSERT_TRUE(w.retained.map().at(1)->drawable);

  ScriptPictureRecorder recorder(table(), w.imports, 2);
  w.services.target = recorder.canvas();
  frame();
  EXPECT_EQ(table().at(moduleAddress(recorder.canvas())).continuousFillMark, 1);
  EXPECT_TRUE(recorder.finish());
  EXPECT_TRUE(table().empty());
  EXPECT_FALSE(recorder.takePicture());
  ASSERT_NE(recorder.drawable(), nullptr);
  EXPECT_GT(recorder.bytes(), 0);
}

TEST_F(ScriptRecorderTest, SecondFinishStopsTheModuleAndKeepsTheResult) {
  ScriptPictureRecorder recorder(table(), w.imports, 1);
  EXPECT_FALSE(recorder.finish());
  EXPECT_DEATH(recorder.finish(), "^tarvo native: a script picture recording was finished after it had ended\n");
  EXPECT_TRUE(recorder.takePicture());
}

TEST_F(ScriptRecorderTest, TraceEndsOnlyForANonNegativeStart) {
  struct Case {
    double start;
    bool finish;
    int ends;
  } cases[] = {{0, true, 1}, {4.5, false, 1}, {-1, true, 0}, {-1, false, 0}};
  for (const Case& c : cases) {
    w.imports.traceStart = c.start;
    const int before = traceEnds();
    {
      ScriptPictureRecorder recorder(table(), w.imports, 1);
      if (c.finish) recorder.finish();
    }
    EXPECT_EQ(traceEnds() - before, c.ends) << c.start << " " << c.finish;
    // Deleting an unfinished recorder takes its canvas out of the table.
    EXPECT_TRUE(table().empty());
  }
}

// Host bindings by slot.
class FakeHosts final : public VisitHosts {
 public:
  bool host(std::int32_t slot, VisitHost& out) override {
    const auto found = hosts.find(slot);
    if (found == hosts.end()) return false;
    out = found->second;
    return true;
  }
  std::map<std::int32_t, VisitHost> hosts;
};

// Host node 1 (bound to a host at (10, 20), scaled by 2) holds node 2 whose text is visited.
class TextVisitTest : public ScriptRecorderTest {
 protected:
  TextVisitTest() {
    hosts.hosts[1] = {gfx::Matrix::scale(2, 2), 10, 20};
    canvas.translate(100, 50);
  }
  struct Inputs {
    std::int32_t value = 7;
    double k[5] = {1, 2, 3, 4, 5};
    double x = 30, y = 40;
  };
  TextVisitRecorder visit(const Inputs& in) {
    return TextVisitRecorder(context, &canvas, 2, in.value, in.k[0], in.k[1], in.k[2], in.k[3], in.k[4], in.x, in.y);
  }
  // A visit that records draws a rectangle into the recording.
  const gfx::Picture* run(const Inputs& in, bool* recorded = nullptr) {
    TextVisitRecorder v = visit(in);
    EXPECT_TRUE(v.valid());
    if (recorded != nullptr) *recorded = v.canvas() != nullptr;
    if (v.canvas() != nullptr) v.canvas()->drawRect(gfx::Rect::makeLTRB(0, 0, 8, 8), gfx::Paint());
    v.finish();
    return leaves.leaf(2).visit ? leaves.leaf(2).visit->picture() : nullptr;
  }

  FakeHosts hosts;
  media::TextLeafStore leaves;
  double liveVisits = 0;
  TextVisitContext context{w.scene, leaves, hosts, w.globals.inspection, w.globals.activeForwarding, liveVisits};
};

TEST_F(TextVisitTest, RecordsUnderTheHostMatrixAndDrawsAtTheHostPosition) {
  TextVisitRecorder v = visit({});
  ASSERT_TRUE(v.valid());
  EXPECT_EQ(v.x(), 10);
  EXPECT_EQ(v.y(), 20);
  EXPECT_EQ(liveVisits, 1);
  // R = T(-10, -20) x scale(1/2) x T(100, 50) x T(10, 20).
  const gfx::Matrix expected = gfx::Matrix::makeAll(0.5f, 0, 0.5f * 110 - 10, 0, 0.5f, 0.5f * 70 - 20, 0, 0, 1);
  EXPECT_EQ(v.recordingMatrix(), expected);
  ASSERT_NE(v.canvas(), nullptr);
  EXPECT_EQ(v.canvas()->getTotalMatrix(), expected);
  // Eleven values, R, the geometry without its stamps (90 doubles) and the paint.
  ASSERT_EQ(v.key().size(), 11u + 9u + 90u + 20u);
  EXPECT_EQ(v.key()[0], w.scene.node(2).identity);
  EXPECT_EQ(v.key()[1], 7);
  EXPECT_EQ(v.key()[9], 30 - 10);
  EXPECT_EQ(v.key()[10], 40 - 20);

  v.canvas()->drawRect(gfx::Rect::makeLTRB(0, 0, 8, 8), gfx::Paint());
  canvas.clearLog();
  v.finish();
  ASSERT_TRUE(leaves.leaf(2).visit);
  EXPECT_EQ(leaves.visitStatistics()[2], 1);
  // Drawn at the host's matrix and position on the target: (100, 50) + 2 x (10, 20).
  const std::string log = canvas.text();
  EXPECT_NE(log.find("drawPicture"), std::string::npos) << log;
  EXPECT_EQ(canvas.getSaveCount(), 1);
}

TEST_F(TextVisitTest, IdenticalInputsReuseTheStoredPictureAndAChangedInputRecordsAnew) {
  bool recorded = false;
  const gfx::Picture* first = run({}, &recorded);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(recorded);
  const std::uint32_t firstId = first->uniqueID();

  EXPECT_EQ(run({}, &recorded)->uniqueID(), firstId);
  EXPECT_FALSE(recorded);
  EXPECT_EQ(leaves.visitStatistics()[3], 1);  // one key hit

  // Stamps are not part of the key.
  w.fixture.geometry(2)[g::kSubtreeStamp] += 1;
  w.fixture.geometry(2)[g::kOwnStamp] += 1;
  w.fixture.geometry(2)[g::kGeometryStamp] += 1;
  EXPECT_EQ(run({}, &recorded)->uniqueID(), firstId);
  EXPECT_FALSE(recorded);

  struct Change {
    const char* what;
    std::function<void(Inputs&)> change;
  } changes[] = {
      {"value", [](Inputs& in) { in.value = 8; }},
      {"k1", [](Inputs& in) { in.k[0] = 9; }},
      {"k5", [](Inputs& in) { in.k[4] = 9; }},
      {"x", [](Inputs& in) { in.x = 31; }},
      {"y", [](Inputs& in) { in.y = 41; }},
      {"width", [this](Inputs&) { w.fixture.geometry(2)[g::kWidth] = 21; }},
      {"opacity", [this](Inputs&) { w.fixture.geometry(2)[g::kOpacity] = 0.5; }},
      {"paint", [this](Inputs&) { w.scene.paintOf(2)[19] = 0.25f; }},
      {"paint flags", [this](Inputs&) { w.fixture.node(2).paintFlags ^= 0x4000; }},
      {"tree flags", [this](Inputs&) { w.fixture.node(2).flags ^= 0x80000; }},
      {"canvas matrix", [this](Inputs&) { canvas.translate(1, 0); }},
      {"host matrix", [this](Inputs&) { hosts.hosts[1].matrix = gfx::Matrix::scale(3, 3); }},
      {"host position", [this](Inputs&) { hosts.hosts[1].x = 11; }},
  };
  Inputs current;
  std::uint32_t id = firstId;
  for (const Change& c : changes) {
    c.change(current);
    const gfx::Picture* made = run(current, &recorded);
    EXPECT_TRUE(recorded) << c.what;
    EXPECT_NE(made->uniqueID(), id) << c.what;
    id = made->uniqueID();
    EXPECT_EQ(run(current, &recorded)->uniqueID(), id) << c.what;
    EXPECT_FALSE(recorded) << c.what;
  }

  // NaN matches NaN at the same place.
  current.k[2] = std::numeric_limits<double>::quiet_NaN();
  const std::uint32_t withNaN = run(current, &recorded)->uniqueID();
  EXPECT_TRUE(recorded);
  EXPECT_EQ(run(current, &recorded)->uniqueID(), withNaN);
  EXPECT_FALSE(recorded);
}

TEST_F(TextVisitTest, WithoutAUsableHostTheVisitIsInvalid) {
  const struct {
    const char* what;
    std::function<void()> setUp;
  } cases[] = {
      {"no host", [this] { hosts.hosts.clear(); }},
      {"host matrix not invertible", [this] { hosts.hosts[1].matrix = gfx::Matrix::scale(0, 1); }},
      {"only the node itself is bound",
       [this] {
         hosts.hosts = {{2, {gfx::Matrix(), 1, 1}}};
       }},
  };
  for (const auto& c : cases) {
    hosts.hosts = {{1, {gfx::Matrix::scale(2, 2), 10, 20}}};
    c.setUp();
    {
      TextVisitRecorder v = visit({});
      EXPECT_FALSE(v.valid()) << c.what;
      EXPECT_EQ(v.x(), 0) << c.what;
      EXPECT_EQ(v.canvas(), nullptr) << c.what;
      v.finish();
    }
    EXPECT_EQ(leaves.size(), 0u) << c.what;
  }
  EXPECT_EQ(liveVisits, 0);
  // The nearest bound ancestor: the root's host is used when the parent has none.
  hosts.hosts = {{0, {gfx::Matrix(), 4, 5}}};
  EXPECT_EQ(visit({}).x(), 4);
}

TEST_F(TextVisitTest, FinishReportsToDrawInspectionWhileTheNodeIsTheSame) {
  w.globals.inspection.arm(10, 5, -1, 0);
  const DrawInspection::WalkScope walking(w.globals.inspection, 0, 1, false);
  run({});
  ASSERT_EQ(w.globals.inspection.entries().size(), 1u);
  const InspectionEntry& e = w.globals.inspection.entries()[0];
  EXPECT_STREQ(e.kind, "text-visit-picture");
  EXPECT_EQ(e.slot, 2);
  EXPECT_EQ(e.identity, leaves.leaf(2).visit->picture()->uniqueID());
  // The visit's matrix and position are on the canvas: (100, 50) + 2 x (10, 20).
  const std::array<float, 16> rows = rowByRow(e.matrix);
  EXPECT_EQ(rows[0], 2.0f);
  EXPECT_EQ(rows[3], 120.0f);
  EXPECT_EQ(rows[7], 90.0f);

  // A node replaced while the visit recorded: nothing is stored or reported.
  TextVisitRecorder v = visit({7, {9, 9, 9, 9, 9}, 1, 1});
  const gfx::Picture* stored = leaves.leaf(2).visit->picture();
  w.fixture.node(2).identity += 1;
  v.finish();
  EXPECT_EQ(leaves.leaf(2).visit->picture(), stored);
  EXPECT_EQ(w.globals.inspection.entries().size(), 1u);
}

}  // namespace
}  // namespace tarvo::render::scene
