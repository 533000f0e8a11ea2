// What the module's script bindings call for draw inspection and the script picture recorders:
// arming and reading draw inspection, the recorder whose canvas the module knows while it
// records, and the text visit recorder over the module's text leaves and compositor hosts.
// The binding layer registers them under their script names and turns results into script
// values; module build only.
#pragma once

#include <cstdint>
#include <memory>

#include "scene/inspection/draw_inspection.h"
#include "scene/pictures/script_recorders.h"

namespace tarvo::render {

// Empties the entries and takes the settings (see DrawInspection::arm).
void inspectArm(std::int32_t capacity, std::int32_t frameLimit, std::int32_t identity, double target);
// The rows whose nodes are still in their slots, with the dropped and frame counts.
scene::InspectionReport inspectRead();
// A draw site's report: one draw of slot (negative: the current host) on canvas, followed
// through the forwarding canvases in use.
void inspectDraw(const gfx::Canvas* canvas, std::int32_t slot, const char* label, std::uint32_t identity,
                 const gfx::Rect& ink);

// A script picture recorder whose canvas scripts may name by handle while it records.
class ModulePictureRecorder {
 public:
  explicit ModulePictureRecorder(double pixelScale);
  ~ModulePictureRecorder();
  ModulePictureRecorder(const ModulePictureRecorder&) = delete;
  ModulePictureRecorder& operator=(const ModulePictureRecorder&) = delete;

  gfx::Canvas* canvas() { return recorder_->canvas(); }
  bool finish();
  gfx::Ref<gfx::Picture> takePicture() { return recorder_->takePicture(); }
  // The drawable's module address (0 without one); the recorder keeps it.
  double programPointer() const;
  double bytes() const { return recorder_->bytes(); }

 private:
  void forgetCanvas();
  std::unique_ptr<scene::ScriptPictureRecorder> recorder_;
};

// A text visit on the canvas a script names by handle (a handle naming no canvas draws nothing).
class ModuleTextVisit {
 public:
  ModuleTextVisit(std::int32_t canvas, std::int32_t slot, std::int32_t value, double k1, double k2, double k3,
                  double k4, double k5, double x, double y);
  bool valid() const { return visit_.valid(); }
  double x() const { return visit_.x(); }
  double y() const { return visit_.y(); }
  ~ModuleTextVisit();
  ModuleTextVisit(const ModuleTextVisit&) = delete;
  ModuleTextVisit& operator=(const ModuleTextVisit&) = delete;
  gfx::Canvas* canvas() { return visit_.canvas(); }
  void finish();

 private:
  void forgetCanvas();
  scene::TextVisitRecorder visit_;
};

// Live text visit recorders.
double liveTextVisits();

}  // namespace tarvo::render
