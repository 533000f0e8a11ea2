/*
 * Puts several cells side by side in one shared GTK window and decides which of them is active. A
 * cell enters through add(), which gives its model weak callbacks into the grid; relayouts, pauses
 * and menu commands come back through those callbacks. Layout collects the metrics of the visible
 * cells, runs the layout script over them and moves the views inside a fixed container. Title,
 * menu and keyboard focus follow the active cell, which changes on a click, a command, a pause or
 * a removal. Once the window closes the grid is finished for good, and the next current() call
 * builds another.
 */
#include "tarvo/desktop/host/tarvo_grid.h"

#include "tarvo/desktop/host/x11_placement.h"
#include "tarvo/page/page_dialogs.h"
#include "tarvo/product/window_size_script.h"

#include <algorithm>

namespace tarvo {
namespace {

// The one grid of the process, held weakly: its cells keep it alive.
std::weak_ptr<TarvoGrid>& currentGrid() {
  static std::weak_ptr<TarvoGrid> grid;
  return grid;
}

// The provider is added to the display once per process, on the first call; later windows only
// need the CSS class.
void styleGridWindow(GtkWindow* window) {
  static GtkCssProvider* provider = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window.tarvo-grid { background: rgb(20, 20, 22); }", -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return css;
  }();
  (void)provider;
  gtk_widget_add_css_class(GTK_WIDGET(window), "tarvo-grid");
}

}  // namespace

// A closed grid can still be alive while somebody holds it, so closed_ is tested as well as the
// weak pointer. The global reference is weak, so the caller has to keep the returned pointer until
// a cell or another owner holds the grid.
std::shared_ptr<TarvoGrid> TarvoGrid::current() {
  if (auto grid = currentGrid().lock(); grid && !grid->closed_) return grid;
  std::shared_ptr<TarvoGrid> grid(new TarvoGrid());
  grid->build();
  currentGrid() = grid;
  return grid;
}

TarvoGrid::TarvoGrid()
    : layoutScript_([](const nlohmann::json& cells, const nlohmann::json& options, double width, double height) {
        return gridLayout(cells, options, width, height);
      }) {}

// Every handler that carries this as its data has to go before the memory does. The window is null
// only if build() never ran, and clickMonitor_ is already null if windowWillClose() removed it.
TarvoGrid::~TarvoGrid() {
  if (layoutSource_) g_source_remove(layoutSource_);
  if (sizer_) g_signal_handlers_disconnect_by_data(sizer_, this);
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  if (surface_) g_signal_handlers_disconnect_by_data(surface_, this);
  if (clickMonitor_) gtk_widget_remove_controller(GTK_WIDGET(window_.get()), clickMonitor_);
  // GTK keeps its own reference to a toplevel, and closing only hid this one, so it has to be
  // destroyed explicitly.
  gtk_window_destroy(window_.get());
}

void TarvoGrid::build() {
  auto [width, height] = gridWindowSize(page::screenVisibleFrame(nullptr));
  window_ = app::GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new()));
  GtkWindow* window = window_.get();
  gtk_window_set_default_size(window, width, height);
  gtk_window_set_title(window, gridWindowTitle);
  gtk_window_set_decorated(window, TRUE);
  gtk_window_set_resizable(window, TRUE);
  // Closing hides the window; the grid keeps it until the grid goes.
  gtk_window_set_hide_on_close(window, TRUE);
  styleGridWindow(window);
  centreWhenShown(window);
  // The cells sit in a fixed container over an empty area whose size changes are the content
  // size changes (the window's own size notifications come before its content is laid out).
  GtkWidget* root = gtk_overlay_new();
  GtkWidget* sizer = gtk_drawing_area_new();
  gtk_widget_set_hexpand(sizer, TRUE);
  gtk_widget_set_vexpand(sizer, TRUE);
  // The area exists only to report its size; it must not become the target of pointer events.
  gtk_widget_set_can_target(sizer, FALSE);
  g_signal_connect(sizer, "resize", G_CALLBACK(contentResized), this);
  gtk_overlay_set_child(GTK_OVERLAY(root), sizer);
  content_ = app::GObjectPtr<GtkWidget>::retain(gtk_fixed_new());
  gtk_overlay_add_overlay(GTK_OVERLAY(root), content_.get());
  gtk_window_set_child(window, root);
  // A borrowed pointer: the widget tree under the window owns the drawing area.
  sizer_ = sizer;

  g_signal_connect(window, "close-request", G_CALLBACK(closeRequested), this);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(activeChanged), this);
  g_signal_connect(window, "realize", G_CALLBACK(realized), this);

  // Left and right presses make the cell under the pointer active; the press still reaches the
  // page (the gesture never claims it).
  GtkGesture* click = gtk_gesture_click_new();
  // Button 0 listens to all buttons; pressed() then picks out the two that count.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
  // In the capture phase the window sees the press before the widgets inside it can consume it.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
  g_signal_connect(click, "pressed", G_CALLBACK(pressed), this);
  // The window takes ownership of the controller, so this pointer is valid only until the
  // controller is removed from it.
  clickMonitor_ = GTK_EVENT_CONTROLLER(click);
  gtk_widget_add_controller(GTK_WIDGET(window), clickMonitor_);
}

std::string TarvoGrid::titleOf(GridCell& cell) const {
  auto& model = cell.gridModel();
  return gridCellTitle(model.launchIdentityName(), model.simulatorId());
}

// Paused cells and cells without metrics are left out. The order of cells_ is kept, and layout()
// relies on it to pair each frame with its cell.
std::vector<std::shared_ptr<GridCell>> TarvoGrid::visibleCells() const {
  std::vector<std::shared_ptr<GridCell>> visible;
  for (const auto& cell : cells_)
    if (!cell->gridModel().presentationPaused() && cell->gridModel().metrics()) visible.push_back(cell);
  return visible;
}

// Null, an already added cell and a closed grid are ignored. The cell must be in cells_ before
// activate() and layout() run, since both walk that list.
void TarvoGrid::add(const std::shared_ptr<GridCell>& cell) {
  if (!cell || closed_ || std::find(cells_.begin(), cells_.end(), cell) != cells_.end()) return;
  cells_.push_back(cell);
  gtk_fixed_put(GTK_FIXED(content_.get()), cell->cellView(), 0, 0);
  auto& model = cell->gridModel();
  model.setGrid(true);

  // The grid owns the cell and the cell's model receives these callbacks, so strong captures could
  // form a cycle that never frees either. Each callback does nothing once the grid is gone.
  std::weak_ptr<TarvoGrid> weakGrid = weak_from_this();
  std::weak_ptr<GridCell> weakCell = cell;
  GridCallbacks callbacks;
  callbacks.relayout = [weakGrid] {
    if (auto grid = weakGrid.lock()) grid->layout();
  };
  // The options are stored, so later layouts, such as those after a resize, use them too.
  callbacks.setGridLayout = [weakGrid](const nlohmann::json& options) {
    if (auto grid = weakGrid.lock()) {
      grid->layoutOptions_ = options;
      grid->layout();
    }
  };
  // A removed cell may still be alive elsewhere, so being lockable is not enough: it must also
  // still be in cells_.
  callbacks.activate = [weakGrid, weakCell] {
    auto grid = weakGrid.lock();
    auto cell = weakCell.lock();
    if (grid && cell && std::find(grid->cells_.begin(), grid->cells_.end(), cell) != grid->cells_.end())
      grid->activate(cell, true);
  };
  callbacks.simulatorEntries = [weakGrid]() -> std::vector<SimulatorEntry> {
    auto grid = weakGrid.lock();
    return grid ? grid->entries() : std::vector<SimulatorEntry>{};
  };
  callbacks.simulatorCommand = [weakGrid](const std::string& verb, int index) {
    if (auto grid = weakGrid.lock()) grid->command(verb, index);
  };
  callbacks.presentationChanged = [weakGrid, weakCell] {
    auto grid = weakGrid.lock();
    auto cell = weakCell.lock();
    if (grid && cell && std::find(grid->cells_.begin(), grid->cells_.end(), cell) != grid->cells_.end())
      grid->presentationChanged(cell);
  };
  model.setGridCallbacks(std::move(callbacks));
  activate(cell, true);
  layout();
}

// The cell leaves cells_ before its teardown, so a callback fired during teardown no longer finds
// it there.
void TarvoGrid::remove(const std::shared_ptr<GridCell>& cell) {
  auto found = std::find(cells_.begin(), cells_.end(), cell);
  if (found == cells_.end()) return;
  auto keepAlive = shared_from_this();  // the cell's teardown may let go of the grid
  bool wasActive = active_.lock() == cell;
  cells_.erase(found);
  // The view is taken out only while it is still a child of this container; gtk_fixed_remove()
  // accepts nothing else.
  if (GtkWidget* view = cell->cellView(); view && gtk_widget_get_parent(view) == content_.get())
    gtk_fixed_remove(GTK_FIXED(content_.get()), view);
  cell->teardown();
  if (cells_.empty()) {
    active_.reset();
    // Goes through the close-request handler, so the last removal ends the grid the same way as
    // closing the window by hand.
    gtk_window_close(window_.get());
    return;
  }
  // The first cell that is not paused takes over, or the first cell if all are paused. Focus is
  // not requested, so removing a cell doesn't raise the window. If nothing is visible, the
  // layout() below replaces the title with the paused one.
  if (wasActive || !active_.lock()) {
    auto next = std::find_if(cells_.begin(), cells_.end(),
                             [](const auto& candidate) { return !candidate->gridModel().presentationPaused(); });
    activate(next != cells_.end() ? *next : cells_.front(), false);
  }
  layout();
}

// With focus the window is restored, raised and the page gets the keyboard; without it only the
// title, menu and active marks change, and the window stays where it is.
void TarvoGrid::activate(const std::shared_ptr<GridCell>& cell, bool focus) {
  if (!cell || closed_) return;
  active_ = cell;
  for (const auto& each : cells_) each->gridModel().setActiveCell(each == cell);
  auto& model = cell->gridModel();
  setTitle(titleOf(*cell));
  model.retargetDevtools();
  GtkWindow* window = window_.get();
  if (focus) {
    if (minimized_) gtk_window_unminimize(window);
    gtk_window_present(window);
    if (GtkWidget* web = model.webWidget()) gtk_widget_grab_focus(web);
  }
  // Presenting makes the window the key window (the window system confirms it later).
  if (focus || gtk_window_is_active(window)) model.installMenu();
}

// Facts are gathered in the order of cells_, the same order command() uses to interpret its index.
std::vector<SimulatorEntry> TarvoGrid::entries() const {
  auto active = active_.lock();
  std::vector<GridCellFacts> facts;
  facts.reserve(cells_.size());
  for (const auto& cell : cells_) {
    auto& model = cell->gridModel();
    facts.push_back({model.launchIdentityName(), model.simulatorId(), model.presentationPaused(), cell == active});
  }
  return gridSimulatorEntries(facts);
}

void TarvoGrid::command(const std::string& verb, int index) {
  if (index < 0 || size_t(index) >= cells_.size()) return;
  // A copied pointer, so the cell survives even if the verb leads to its removal from cells_.
  auto cell = cells_[size_t(index)];
  if (verb == "show") {
    if (cell->gridModel().presentationPaused()) cell->gridModel().setPresentationPaused(false);
    activate(cell, true);
    return;
  }
  cell->gridModel().performSimulatorVerb(verb);
}

// A resumed cell becomes active with focus. When the active cell pauses, the first other running
// cell takes over without focus; if there is none, the paused cell stays active under the paused
// title.
void TarvoGrid::presentationChanged(const std::shared_ptr<GridCell>& cell) {
  layout();
  if (!cell->gridModel().presentationPaused()) {
    activate(cell, true);
    return;
  }
  auto active = active_.lock();
  if (cell == active) {
    for (const auto& other : cells_) {
      if (other != cell && !other->gridModel().presentationPaused()) {
        activate(other, false);
        return;
      }
    }
    setTitle(gridPausedTitle);
    return;
  }
  // The active cell's menu lists the simulators, and this one changed.
  if (active && gtk_window_is_active(window_.get())) active->gridModel().installMenu();
}

// Visibility is updated first, even when nothing is left to place. Safe to call repeatedly: it
// works from the current cells, options and content size each time.
void TarvoGrid::layout() {
  if (closed_) return;
  auto visible = visibleCells();
  for (const auto& cell : cells_)
    gtk_widget_set_visible(cell->cellView(), std::find(visible.begin(), visible.end(), cell) != visible.end());
  if (visible.empty()) {
    if (!cells_.empty()) setTitle(gridPausedTitle);
    return;
  }
  if (auto active = active_.lock()) setTitle(titleOf(*active));

  // The content size once laid out; until then the size the window asked for.
  int width = contentWidth_;
  int height = contentHeight_;
  if (width <= 0 || height <= 0) gtk_window_get_default_size(window_.get(), &width, &height);
  auto metrics = nlohmann::json::array();
  for (const auto& cell : visible) metrics.push_back(*cell->gridModel().metrics());
  auto frames = gridCellFrames(layoutScript_ ? layoutScript_(metrics, layoutOptions_, width, height) : std::nullopt,
                               visible.size());
  // GTK's origin is the top left already: the script's frames apply as they are.
  for (size_t i = 0; i < visible.size(); ++i) {
    // A cell for which the script gave no frame keeps its previous place and size.
    if (!frames[i]) continue;
    GtkWidget* view = visible[i]->cellView();
    gtk_fixed_move(GTK_FIXED(content_.get()), view, frames[i]->x, frames[i]->y);
    // Sizes are cut to whole pixels, so a width of 400.7 becomes 400, while the position above
    // keeps its fraction.
    gtk_widget_set_size_request(view, int(frames[i]->width), int(frames[i]->height));
  }
  for (const auto& cell : visible) cell->gridModel().positionDevtools();
}

void TarvoGrid::setTitle(const std::string& title) { gtk_window_set_title(window_.get(), title.c_str()); }

// Runs at most once. Setting closed_ first turns add(), activate() and layout() into no-ops for
// anything the teardowns below call back, and keepAlive holds the grid when a cell drops the last
// reference to it.
void TarvoGrid::windowWillClose() {
  if (closed_) return;
  auto keepAlive = shared_from_this();
  closed_ = true;
  // Only this grid's own registration is cleared; a different current grid is left alone.
  if (currentGrid().lock().get() == this) currentGrid().reset();
  if (clickMonitor_) {
    gtk_widget_remove_controller(GTK_WIDGET(window_.get()), clickMonitor_);
    clickMonitor_ = nullptr;
  }
  // The cells are moved to a local list, so callbacks during teardown see an empty grid and cannot
  // disturb this loop.
  auto former = std::move(cells_);
  cells_.clear();
  active_.reset();
  for (const auto& cell : former) {
    if (GtkWidget* view = cell->cellView(); view && gtk_widget_get_parent(view) == content_.get())
      gtk_fixed_remove(GTK_FIXED(content_.get()), view);
    cell->teardown();
  }
  // The window no longer reports to the grid.
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  g_signal_handlers_disconnect_by_data(sizer_, this);
  if (layoutSource_) g_source_remove(layoutSource_);
  layoutSource_ = 0;
  if (surface_) g_signal_handlers_disconnect_by_data(surface_, this);
  surface_ = nullptr;
}

void TarvoGrid::windowMinimized(bool minimized) {
  // The surface state also changes for reasons other than minimizing; those notifications end
  // here.
  if (minimized == minimized_) return;
  minimized_ = minimized;
  // Paused cells were told when they paused.
  for (const auto& cell : cells_)
    if (!cell->gridModel().presentationPaused()) cell->gridModel().setHostVisible(!minimized);
}

// The coordinates are relative to the window, so each view's bounds are computed against the
// window too. The first visible cell in list order that contains the point wins, and a press
// outside them all changes nothing.
void TarvoGrid::clicked(double x, double y) {
  for (const auto& cell : cells_) {
    GtkWidget* view = cell->cellView();
    if (!gtk_widget_get_visible(view)) continue;
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(view, GTK_WIDGET(window_.get()), &bounds)) continue;
    graphene_point_t point = GRAPHENE_POINT_INIT(float(x), float(y));
    if (graphene_rect_contains_point(&bounds, &point)) {
      activate(cell, false);
      return;
    }
  }
}

gboolean TarvoGrid::closeRequested(GtkWindow*, gpointer self) {
  static_cast<TarvoGrid*>(self)->windowWillClose();
  return FALSE;  // hidden, not destroyed (hide-on-close)
}

// Acts only when the window gains activity, putting the active cell's menu back after another
// window had its turn.
void TarvoGrid::activeChanged(GtkWindow* window, GParamSpec*, gpointer self) {
  auto* grid = static_cast<TarvoGrid*>(self);
  if (!gtk_window_is_active(window)) return;
  if (auto active = grid->active_.lock()) active->gridModel().installMenu();
}

void TarvoGrid::contentResized(GtkDrawingArea*, int width, int height, gpointer self) {
  auto* grid = static_cast<TarvoGrid*>(self);
  grid->contentWidth_ = width;
  grid->contentHeight_ = height;
  // Cells are resized after this layout pass, not inside it.
  if (grid->layoutSource_) return;
  // One pending callback serves any number of resizes. If 800x600, 810x600 and 820x600 arrive
  // before it runs, there is a single layout at 820x600, because the size is stored before the
  // pending check.
  grid->layoutSource_ = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      +[](gpointer self) -> gboolean {
        auto* grid = static_cast<TarvoGrid*>(self);
        // Cleared before the layout, so a resize caused by it can queue a new pass and nobody
        // later removes a source that has already finished.
        grid->layoutSource_ = 0;
        grid->layout();
        return G_SOURCE_REMOVE;
      },
      self, nullptr);
}

// The minimized state belongs to the GDK surface, which exists only from realization on, so
// build() cannot connect to it directly.
void TarvoGrid::realized(GtkWidget* window, gpointer self) {
  auto* grid = static_cast<TarvoGrid*>(self);
  grid->surface_ = gtk_native_get_surface(GTK_NATIVE(window));
  g_signal_connect(grid->surface_, "notify::state", G_CALLBACK(surfaceStateChanged), self);
}

void TarvoGrid::surfaceStateChanged(GdkToplevel* toplevel, GParamSpec*, gpointer self) {
  static_cast<TarvoGrid*>(self)->windowMinimized(gdk_toplevel_get_state(toplevel) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

void TarvoGrid::pressed(GtkGestureClick* gesture, int, double x, double y, gpointer self) {
  guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  if (button == GDK_BUTTON_PRIMARY || button == GDK_BUTTON_SECONDARY) static_cast<TarvoGrid*>(self)->clicked(x, y);
}

}  // namespace tarvo
