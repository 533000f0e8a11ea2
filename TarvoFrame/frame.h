// The device frame: frame art, shapes, shadows and the layer painters.
#pragma once

#include "blur.h"
#include "frame_image.h"
#include "frame_art.h"
#include "geometry.h"
#include "gradient.h"
#include "layout.h"
#include "path.h"
#include "rasterizer.h"
#include "shadow.h"
