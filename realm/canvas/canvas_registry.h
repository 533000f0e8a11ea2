// The process's map from a canvas buffer's first byte to its canvas, behind its own mutex.
#pragma once

#include <memory>

#include "realm/canvas/canvas_surface.h"

namespace tarvo::realm::canvas {

void registerCanvas(const void* firstByte, std::shared_ptr<CanvasSurface> canvas);
void unregisterCanvas(const void* firstByte);
std::shared_ptr<CanvasSurface> findCanvas(const void* firstByte);

}  // namespace tarvo::realm::canvas
