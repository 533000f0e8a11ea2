// A whole device frame (body, screen, buttons) composed into one image, as a
// window shows it beneath the page.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cairo_handles.h"
#include "frame_art.h"

namespace tarvo::frame {

// Lays the pose out in a view of viewWidth × viewHeight points, paints the three layers
// at the backing scale and composes them (body, screen, buttons) into an image of
// round(view size × scale) pixels. Nothing (a null handle) when the view is empty.
SurfaceHandle renderFrame(const Art& art, const Pose& pose, double viewWidth, double viewHeight, double scale,
                          const std::vector<double>& hover = {});

// Writes the image as PNG through a temporary file renamed into place.
// Returns an error text, empty on success.
std::string writePng(cairo_surface_t* image, const std::filesystem::path& file);

}  // namespace tarvo::frame
