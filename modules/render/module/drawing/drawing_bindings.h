// The drawing vocabulary for realm scripts, on the drawing layer: the script classes Canvas,
// Paint, Path, PathBuilder, Surface, PictureRecorder, Picture and ColorSpace, the records and
// enumerations they use, registered with the module's binding runtime.
//
// Handles. A script Canvas object holds the module address of a gfx::Canvas. Other groups of
// names that draw on a canvas take `gfx::Canvas&` as their first parameter, check it with
// `liveCanvas` and call `drawnInto` after drawing, and add their methods to the registered
// class with bind::Class<gfx::Canvas>::registered().method<&function>("name").
// A Surface object holds one reference to a gfx::Surface; Picture one to a gfx::Picture; Paint
// and Path objects own a gfx::Paint and a gfx::Path.
#pragma once

#include <cstdint>

#include "bind/bind.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"

namespace tarvo::render {

// Canvases whose script objects are still usable: those made by the script, the canvases of
// surfaces the script holds and the canvases of recordings in progress.
bool isLiveCanvas(const gfx::Canvas& canvas);
// Throws the script error for a canvas that is gone (its surface was deleted, its recording
// finished); returns the canvas otherwise.
gfx::Canvas& liveCanvas(gfx::Canvas& canvas, const char* what);
// A canvas another class hands to scripts (a recording's canvas) becomes usable by Canvas calls
// until forgotten; the class keeps owning it, and deleting the script object frees nothing.
void enterLiveCanvas(gfx::Canvas& canvas);
void forgetLiveCanvas(const gfx::Canvas& canvas);
// Brings the pixels of a surface over script memory up to date after a draw into canvas.
void drawnInto(gfx::Canvas& canvas);

// What a call on a canvas that is gone throws.
inline constexpr const char* kCanvasGone =
    "Canvas: the canvas is gone (its surface was deleted or its recording finished)";
// Runs a draw on a live canvas and writes the pixels back when it draws into script memory.
template <typename F>
void drawOnLiveCanvas(gfx::Canvas& canvas, F&& f) {
  f(liveCanvas(canvas, kCanvasGone));
  drawnInto(canvas);
}

// Registers the classes, records, enumerations and constants above, in the order the main list
// has them.
void registerDrawingBindings();
// The effect half (drawing_effect_bindings.h), registered right after.
void registerDrawingEffectBindings();

}  // namespace tarvo::render

namespace tarvo::render::bind {

// A script Canvas owns its canvas only when the script made it; the canvases of surfaces and
// recordings belong to them, and deleting the script object lets go of nothing.
template <>
struct Disposal<gfx::Canvas> {
  static void dispose(gfx::Canvas* canvas);
};
// Deleting a script Surface also lets go of the canvas its script objects drew on.
template <>
struct Disposal<gfx::Surface> {
  static void dispose(gfx::Surface* surface);
};

}  // namespace tarvo::render::bind
