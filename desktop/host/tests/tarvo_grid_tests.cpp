// The single-window grid on a display, with small cells: activation, pausing, layout, commands,
// removal and the window's close.

#include "tarvo/desktop/host/tarvo_grid.h"

#include "../../../platform/web/tests/MainLoop.h"

#include <gtest/gtest.h>

// After the test framework: the X headers define macros that clash with it.
#include "x11_pointer.h"

namespace tarvo {
namespace {

using json = nlohmann::json;

// Stands in for a cell's model: it records what the grid tells it and keeps the callbacks the grid
// installs, so a test can call them as the page or menu would.
class FakeModel final : public GridCellModel {
 public:
  std::optional<std::string> name;
  std::optional<std::string> id;
  bool paused = false;
  // The layout script in the fixture reads this width and height; clearing it would leave that
  // script without a size.
  std::optional<json> sized = json{{"width", 200}, {"height", 400}};
  // Not owned: FakeCell points it at the button that its view_ holds.
  GtkWidget* web = nullptr;
  bool grid = false;
  bool activeCell = false;
  int menus = 0;
  std::vector<bool> visibility;
  std::vector<std::string> verbs;
  GridCallbacks callbacks;

  std::optional<std::string> launchIdentityName() const override { return name; }
  std::optional<std::string> simulatorId() const override { return id; }
  bool presentationPaused() const override { return paused; }
  // The new value is stored before the callback runs, because the grid reads presentationPaused()
  // while reacting. The callback is empty until the grid has installed its own, hence the check.
  // The reaction is finished when this returns, so tests can look at the grid straight away.
  void setPresentationPaused(bool value) override {
    paused = value;
    if (callbacks.presentationChanged) callbacks.presentationChanged();
  }
  std::optional<json> metrics() const override { return sized; }
  GtkWidget* webWidget() const override { return web; }
  void setGrid(bool value) override { grid = value; }
  void setActiveCell(bool active) override { activeCell = active; }
  void retargetDevtools() override {}
  void positionDevtools() override {}
  void installMenu() override { ++menus; }
  void setHostVisible(bool visible) override { visibility.push_back(visible); }
  void performSimulatorVerb(const std::string& verb) override { verbs.push_back(verb); }
  void setGridCallbacks(GridCallbacks value) override { callbacks = std::move(value); }
};

// A cell whose view is a real GTK button, so that it can be laid out, shown and clicked. The
// teardown count lets tests prove that the grid tears a cell down once and not again.
class FakeCell final : public GridCell {
 public:
  explicit FakeCell(std::string simulatorId) : view_(app::GObjectPtr<GtkWidget>::retain(gtk_button_new())) {
    model.id = std::move(simulatorId);
    model.web = view_.get();
  }
  GtkWidget* cellView() const override { return view_.get(); }
  GridCellModel& gridModel() override { return model; }
  void teardown() override { ++teardowns; }

  FakeModel model;
  int teardowns = 0;

 private:
  // Keeps the widget usable after the grid has let go of it; the removal test still asks for its
  // parent then.
  app::GObjectPtr<GtkWidget> view_;
};

// Gives each test a grid with two unpaused cells, SIM-A then SIM-B, and a log of every call to the
// layout script.
class TarvoGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, which could not run without a
    // display.
    ASSERT_TRUE(gtk_init_check()) << "run under tools/with-xvfb";
    // The script is set before the first add, so every layout of these cells goes through the log.
    grid = TarvoGrid::current();
    // Cells side by side, each at its metrics' size.
    grid->setLayoutScript([this](const json& cells, const json& options, double width, double height) {
      layoutCalls.push_back({cells, options, width, height});
      auto frames = json::array();
      // Starts 10 from the left and leaves 10 between cells: two cells 200 wide get x = 10 and x =
      // 10 + 200 + 10 = 220.
      double x = 10;
      for (const auto& cell : cells) {
        frames.push_back({{"x", x}, {"y", 20}, {"width", cell["width"]}, {"height", cell["height"]}});
        x += cell["width"].get<double>() + 10;
      }
      return std::optional<json>(frames);
    });
    first = std::make_shared<FakeCell>("SIM-A");
    second = std::make_shared<FakeCell>("SIM-B");
    grid->add(first);
    grid->add(second);
  }

  std::string title() const { return gtk_window_get_title(grid->window()); }

  // The arguments of one call to the layout script, copied so that they can be checked later.
  struct LayoutCall {
    json cells;
    json options;
    double width;
    double height;
  };
  std::shared_ptr<TarvoGrid> grid;
  std::shared_ptr<FakeCell> first;
  std::shared_ptr<FakeCell> second;
  std::vector<LayoutCall> layoutCalls;
};

TEST_F(TarvoGridTest, TheNewestCellIsActiveAndNamesTheWindow) {
  EXPECT_EQ(TarvoGrid::current(), grid) << "one grid while it has cells";
  EXPECT_TRUE(first->model.grid);
  EXPECT_EQ(grid->active(), second);
  EXPECT_FALSE(first->model.activeCell);
  EXPECT_TRUE(second->model.activeCell);
  EXPECT_EQ(title(), "[SIM-B] Tarvo");
  EXPECT_GT(second->model.menus, 0) << "activating with focus installs the cell's menu";
  ASSERT_FALSE(layoutCalls.empty());
  EXPECT_EQ(layoutCalls.back().cells.size(), 2u);

  // The script's frames place the cells.
  graphene_rect_t bounds;
  // GTK allocates widgets from the main loop, so the frame shows up only after it has run for a
  // while. 220 is the second cell's x from the fixture's script.
  ASSERT_TRUE(web::testing::runUntil(
      [&] {
        return gtk_widget_compute_bounds(second->cellView(), gtk_widget_get_parent(second->cellView()), &bounds) &&
               bounds.origin.x == 220;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(bounds.origin.y, 20);
  EXPECT_EQ(bounds.size.width, 200);
  EXPECT_EQ(bounds.size.height, 400);
}

TEST_F(TarvoGridTest, ResizingTheWindowLaysTheCellsOutForTheNewContentSize) {
  gtk_window_set_default_size(grid->window(), 900, 700);
  // The new size also arrives through the main loop; -1 in the failure message means that no
  // layout ran at all.
  ASSERT_TRUE(web::testing::runUntil([&] { return !layoutCalls.empty() && layoutCalls.back().width == 900; },
                                     std::chrono::seconds(10)))
      << (layoutCalls.empty() ? -1.0 : layoutCalls.back().width);
  // The height is checked as a range because the content may be lower than the window's 700.
  EXPECT_LE(layoutCalls.back().height, 700);
  EXPECT_GT(layoutCalls.back().height, 600);
  EXPECT_EQ(layoutCalls.back().cells.size(), 2u);
}

TEST_F(TarvoGridTest, AClickActivatesTheVisibleCellUnderItAndStillReachesIt) {
  int firstClicks = 0;
  // The swapped form passes the data pointer as the handler's first argument, and the unary plus
  // turns the lambda into the plain function pointer that G_CALLBACK casts.
  g_signal_connect_swapped(first->cellView(), "clicked", G_CALLBACK(+[](int* clicks) { ++*clicks; }), &firstClicks);
  // Shown and laid out: the cells are where the layout put them.
  ASSERT_TRUE(web::testing::runUntil(
      [&] {
        // The pointer is aimed at real screen positions, so the cells must be mapped and allocated
        // before the first click.
        graphene_rect_t bounds;
        return gtk_widget_get_mapped(second->cellView()) &&
               gtk_widget_compute_bounds(second->cellView(), GTK_WIDGET(grid->window()), &bounds) &&
               bounds.size.width == 200;
      },
      std::chrono::seconds(10)));
  ASSERT_EQ(grid->active(), second);
  // The first cell was active before the second was added, so its menu count may already be above
  // zero; only a rise from here counts.
  int menus = first->model.menus;

  ASSERT_TRUE(test::clickAt(first->cellView(), 50, 50));
  ASSERT_TRUE(web::testing::runUntil([&] { return firstClicks == 1; }, std::chrono::seconds(10)))
      << "the click reaches the cell";
  EXPECT_EQ(grid->active(), first);
  EXPECT_EQ(title(), "[SIM-A] Tarvo");
  EXPECT_GT(first->model.menus, menus) << "the window is key: the active cell's menu";

  // Where a paused cell was, a click activates nothing.
  graphene_rect_t former;
  // Measured before pausing, since pausing hides the cell, and in window coordinates, since the
  // click below is aimed at the window.
  ASSERT_TRUE(gtk_widget_compute_bounds(second->cellView(), GTK_WIDGET(grid->window()), &former));
  second->model.setPresentationPaused(true);
  ASSERT_EQ(grid->active(), first);
  // With one cell left, the first covers x 10 to 210 in the script's coordinates; this click falls
  // at 220 + 50 = 270, outside it.
  ASSERT_TRUE(test::clickAt(GTK_WIDGET(grid->window()), former.origin.x + 50, former.origin.y + 50, 3));
  // The X server delivers clicks in order: once a later click has reached the first cell, the
  // click on the paused cell's place has been handled.
  ASSERT_TRUE(test::clickAt(first->cellView(), 50, 50));
  ASSERT_TRUE(web::testing::runUntil([&] { return firstClicks == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(grid->active(), first);
  EXPECT_FALSE(second->model.activeCell);
}

TEST_F(TarvoGridTest, PausingTheActiveCellActivatesTheOtherAndPausingBothSaysSo) {
  int menusBefore = first->model.menus;
  second->model.setPresentationPaused(true);
  EXPECT_EQ(grid->active(), first);
  EXPECT_TRUE(first->model.activeCell);
  EXPECT_FALSE(second->model.activeCell);
  EXPECT_EQ(title(), "[SIM-A] Tarvo");
  EXPECT_FALSE(gtk_widget_get_visible(second->cellView()));
  EXPECT_TRUE(gtk_widget_get_visible(first->cellView()));
  EXPECT_EQ(layoutCalls.back().cells.size(), 1u) << "only visible cells are laid out";
  (void)menusBefore;

  // With no visible cell the script must not be called, so the count has to stay the same.
  size_t layoutsBefore = layoutCalls.size();
  first->model.setPresentationPaused(true);
  EXPECT_EQ(title(), "Tarvo \u2014 Presentations Paused");
  EXPECT_FALSE(gtk_widget_get_visible(first->cellView()));
  EXPECT_FALSE(gtk_widget_get_visible(second->cellView()));
  EXPECT_EQ(layoutCalls.size(), layoutsBefore) << "nothing to lay out";
  // Labels count from 1 in the order the cells were added. SIM-A stays marked active although it
  // is paused, because no unpaused cell could take over.
  EXPECT_EQ(simulatorEntriesJSON(first->model.callbacks.simulatorEntries()), json::parse(R"([
        {"label": "Simulator 1", "id": "SIM-A", "paused": true, "active": true},
        {"label": "Simulator 2", "id": "SIM-B", "paused": true, "active": false}
    ])"));

  // Resuming a cell makes it active again.
  second->model.setPresentationPaused(false);
  EXPECT_EQ(grid->active(), second);
  EXPECT_EQ(title(), "[SIM-B] Tarvo");
  EXPECT_TRUE(gtk_widget_get_visible(second->cellView()));
}

TEST_F(TarvoGridTest, CommandsShowResumeAndOtherVerbsGoToTheCell) {
  first->model.setPresentationPaused(true);
  ASSERT_EQ(grid->active(), second);
  // The index is a cell's zero-based place in the grid, not the cell whose callback is called: 0
  // here reaches the first cell through the second's callbacks. "show" resumes that cell and
  // activates it.
  second->model.callbacks.simulatorCommand("show", 0);
  EXPECT_FALSE(first->model.paused);
  EXPECT_EQ(grid->active(), first);
  // Other verbs are passed to the cell at the index and leave the active cell as it is.
  second->model.callbacks.simulatorCommand("copy", 1);
  EXPECT_EQ(second->model.verbs, std::vector<std::string>{"copy"});
  // Out of range: nothing.
  second->model.callbacks.simulatorCommand("copy", 2);
  second->model.callbacks.simulatorCommand("show", -1);
  EXPECT_EQ(second->model.verbs.size(), 1u);
  EXPECT_EQ(grid->active(), first);

  // The page's grid options reach the script unread.
  json options{{"columns", 1}, {"gap", 4}};
  // The options are stored and a new layout has run by the time this call returns.
  first->model.callbacks.setGridLayout(options);
  EXPECT_EQ(grid->layoutOptions(), options);
  EXPECT_EQ(layoutCalls.back().options, options);
}

TEST_F(TarvoGridTest, RemovingCellsActivatesTheFirstUnpausedAndTheLastClosesTheWindow) {
  auto third = std::make_shared<FakeCell>("SIM-C");
  grid->add(third);
  // Pausing a cell that is not active leaves the active one alone, so the third stays active.
  first->model.setPresentationPaused(true);
  ASSERT_EQ(grid->active(), third);
  grid->remove(third);
  EXPECT_EQ(third->teardowns, 1);
  EXPECT_EQ(gtk_widget_get_parent(third->cellView()), nullptr);
  // The first cell comes earlier but is passed over because it is paused.
  EXPECT_EQ(grid->active(), second) << "the first cell that is not paused";
  grid->remove(third);  // not in the grid any more: nothing
  EXPECT_EQ(third->teardowns, 1);

  grid->remove(second);
  // An open grid with cells keeps an active one, even if only a paused cell is left.
  EXPECT_EQ(grid->active(), first) << "all paused: the first cell";
  EXPECT_FALSE(grid->closed());
  grid->remove(first);
  EXPECT_EQ(first->teardowns, 1);
  EXPECT_TRUE(grid->closed());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(grid->window())));
  EXPECT_NE(TarvoGrid::current(), grid) << "a closed grid is not current";
}

TEST_F(TarvoGridTest, ClosingTheWindowTearsEveryCellDown) {
  // The checks follow without running the main loop, so the teardown has to happen within the
  // close itself.
  gtk_window_close(grid->window());
  EXPECT_TRUE(grid->closed());
  EXPECT_TRUE(grid->cells().empty());
  EXPECT_EQ(first->teardowns, 1);
  EXPECT_EQ(second->teardowns, 1);
  // Callbacks of a closed grid do nothing.
  first->model.callbacks.activate();
  EXPECT_EQ(grid->active(), nullptr);
}

}  // namespace
}  // namespace tarvo
