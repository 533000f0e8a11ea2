// What the continuous material body's lane program reads: its level children and uniforms,
// worked out once per row call from the scalar program's reading of them. Data only, so the
// per-target lane files can include it.
#pragma once

#include "lanes/targets.h"
#include "raster/effects/continuous_shape.h"
#include "raster/effects/glass_shapes.h"
#include "raster/effects/shader_dialect.h"

namespace tarvo::raster::effects {

// The popover outline's uniforms for its lane form, and the polylines the row keeps (not
// shared between threads).
struct PopoverPlan {
  Point2 bodyHalf;
  float bodyRadius = 0;
  PopoverArrow arrow;
  PopoverPolylines* polylines = nullptr;
};

struct MaterialBodyPlan {
  const Child* level0 = nullptr;
  const Child* atlas = nullptr;
  float4 lv[12];
  float levels = 0;
  float uvA[4] = {};  // columns: (c0.x, c0.y), (c1.x, c1.y)
  float uvB[2] = {};
  float centerX = 0, centerY = 0, px = 0;
  ContinuousShape box{0, 0, 0};
  // The material header.
  float refr[4] = {}, refrT[2] = {}, refrOpacity = 0;
  float blurAlpha[4] = {}, blurDist[4] = {}, blurRadius = 0;
  float fill[4] = {}, fillOn = 0;
  float bleed[3] = {}, bleedMix[3] = {}, bleedDark[2] = {};
  float faceM[9] = {}, faceB[3] = {};  // columns of the 3 × 3 matrix
  float faceOpacity = 0, maxLumaC = 0;
  float bleedM[9] = {}, bleedB[3] = {};
  float shadow[4] = {}, shadowCol[4] = {}, ring[4] = {}, ringMask = 0;
  float kfh[4] = {}, kfh2[4] = {}, kfhFlags[2] = {};
  // The scalar program's level of a blur radius (levelOfBlurRadius), for radii every point shares.
  float (*levelOf)(float radius) = nullptr;
  // A shape other than the continuous box and the group (the popover with its arrow, or a
  // group without members), sampled one point at a time by the scalar family's own functions, so that every lane sees
  // its exact distance and normal: the body's sample at a point of the program's space (owned
  // is false where a group member other than this one owns it), and the shape's distance at a
  // point relative to the centre (the ring's and the shadow's offset shapes). Null for the box.
  struct Sample {
    float distance, nx, ny;
    bool owned;
  };
  Sample (*sampleAt)(const void* shape, float x, float y) = nullptr;
  float (*distanceAt)(const void* shape, float qx, float qy) = nullptr;
  const void* shape = nullptr;
  // The popover's outline measured in lanes instead (popoverShapeSdf's bits): where set, it
  // stands for sampleAt and distanceAt, relative to the centre.
  const PopoverPlan* popover = nullptr;
  // A group's field in lanes instead (groupField): its members' continuous boxes and centres,
  // the union's spacing and which member this body is; count 0 for no group.
  struct Group {
    int count = 0;
    float spacing = 0, owner = 0;
    float centerX[9] = {}, centerY[9] = {};
    bool excluded[9] = {};
    ContinuousShape boxes[9] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
                                {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  } group;
};

// The continuous material body's row over lanes: out[i] is the program's colour at points[i],
// within a few units in the last place of the scalar program's.
struct MaterialBodyLanes {
  void (*row)(const MaterialBodyPlan& plan, const float2* points, int count, float4* out);
  // The popover outline's lane form at points relative to the card's centre: popoverShapeSdf's
  // samples, bit for bit.
  void (*popoverSamples)(const PopoverPlan& shape, const Point2* points, int count, ShapeSample* out);
};
TARVO_LANES_DECLARE(extern const MaterialBodyLanes kMaterialBodyLanes)

}  // namespace tarvo::raster::effects
