#pragma once
// The single-window grid: with the single-window setting on, every simulator window controller
// is a cell of one shared window. The grid places the visible cells where the window-size
// script's grid layout says, keeps exactly one cell active (the window title and the menus follow
// it), hides cells whose presentation is paused, and serves the page's list of simulators and
// their commands through callbacks on each cell's device model. Main thread only; callbacks and
// the click watch hold the grid and the cells weakly.

#include "app/GObjectPtr.h"
#include "tarvo/desktop/host/grid_rules.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// The grid's callbacks on a cell's device model.
struct GridCallbacks {
  std::function<void()> relayout;
  std::function<void(const nlohmann::json& options)> setGridLayout;
  std::function<void()> activate;
  std::function<std::vector<SimulatorEntry>()> simulatorEntries;
  std::function<void(const std::string& verb, int index)> simulatorCommand;
  std::function<void()> presentationChanged;
};

// What the grid uses of a cell's device model.
class GridCellModel {
 public:
  virtual ~GridCellModel() = default;
  virtual std::optional<std::string> launchIdentityName() const = 0;
  virtual std::optional<std::string> simulatorId() const = 0;
  virtual bool presentationPaused() const = 0;
  // Tells the grid through the `presentationChanged` callback.
  virtual void setPresentationPaused(bool paused) = 0;
  // The window-size script's last metrics; none until the model was sized.
  virtual std::optional<nlohmann::json> metrics() const = 0;
  // The page web view (takes the keyboard focus when the cell is activated with focus).
  virtual GtkWidget* webWidget() const = 0;
  virtual void setGrid(bool grid) = 0;
  virtual void setActiveCell(bool active) = 0;
  virtual void retargetDevtools() = 0;
  virtual void positionDevtools() = 0;
  virtual void installMenu() = 0;
  virtual void setHostVisible(bool visible) = 0;
  virtual void performSimulatorVerb(const std::string& verb) = 0;
  virtual void setGridCallbacks(GridCallbacks callbacks) = 0;
};

// One cell: a simulator window controller in grid mode.
class GridCell {
 public:
  virtual ~GridCell() = default;
  // The view holding the cell's content.
  virtual GtkWidget* cellView() const = 0;
  virtual GridCellModel& gridModel() = 0;
  virtual void teardown() = 0;
};

class TarvoGrid : public std::enable_shared_from_this<TarvoGrid> {
 public:
  // Answers the cells' metrics, the content size and the options with frames (top-left origin).
  using LayoutScript = std::function<std::optional<nlohmann::json>(
      const nlohmann::json& cells, const nlohmann::json& options, double width, double height)>;

  // The live grid, made (with its window) when there is none. Held weakly here: it lives while
  // its cells hold it, and stops being current as soon as its window closes.
  static std::shared_ptr<TarvoGrid> current();
  TarvoGrid(const TarvoGrid&) = delete;
  TarvoGrid& operator=(const TarvoGrid&) = delete;
  ~TarvoGrid();

  GtkWindow* window() const { return window_.get(); }
  const std::vector<std::shared_ptr<GridCell>>& cells() const { return cells_; }
  std::shared_ptr<GridCell> active() const { return active_.lock(); }
  const nlohmann::json& layoutOptions() const { return layoutOptions_; }
  // The window-size script's grid layout by default.
  void setLayoutScript(LayoutScript script) { layoutScript_ = std::move(script); }

  std::string titleOf(GridCell& cell) const;
  std::vector<std::shared_ptr<GridCell>> visibleCells() const;
  void add(const std::shared_ptr<GridCell>& cell);
  void remove(const std::shared_ptr<GridCell>& cell);
  void activate(const std::shared_ptr<GridCell>& cell, bool focus);
  std::vector<SimulatorEntry> entries() const;
  void command(const std::string& verb, int index);
  void presentationChanged(const std::shared_ptr<GridCell>& cell);
  void layout();
  // The window closed: the grid lets go of its cells (see windowWillClose).
  bool closed() const { return closed_; }

 private:
  TarvoGrid();
  void build();
  void windowWillClose();
  void windowMinimized(bool minimized);
  void clicked(double x, double y);
  void setTitle(const std::string& title);

  static gboolean closeRequested(GtkWindow*, gpointer self);
  static void activeChanged(GtkWindow*, GParamSpec*, gpointer self);
  static void contentResized(GtkDrawingArea*, int width, int height, gpointer self);
  static void realized(GtkWidget*, gpointer self);
  static void surfaceStateChanged(GdkToplevel*, GParamSpec*, gpointer self);
  static void pressed(GtkGestureClick*, int, double x, double y, gpointer self);

  app::GObjectPtr<GtkWindow> window_;
  app::GObjectPtr<GtkWidget> content_;
  GtkWidget* sizer_ = nullptr;  // owned by the window
  int contentWidth_ = 0;
  int contentHeight_ = 0;
  guint layoutSource_ = 0;
  GtkEventController* clickMonitor_ = nullptr;  // owned by the window
  GdkSurface* surface_ = nullptr;
  std::vector<std::shared_ptr<GridCell>> cells_;
  std::weak_ptr<GridCell> active_;
  nlohmann::json layoutOptions_ = nlohmann::json::object();
  LayoutScript layoutScript_;
  bool minimized_ = false;
  bool closed_ = false;
};

}  // namespace tarvo
