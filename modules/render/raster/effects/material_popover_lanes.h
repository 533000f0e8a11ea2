// The popover outline with its arrow over lanes of points: popoverShapeSdf (glass_shapes.cpp)
// with the same operations in the same order, so each lane's distance and normal are that
// function's bits. The corner polylines a step's lanes walk are few (a radius and a start per
// corner), so the lanes that share one walk it together; the arrow's polyline is walked only
// where some lane is near enough to it to change the sample. A lane beside a pinned corner
// (its Newton steps take a cube root per point) or with a radius that is not a number takes
// the scalar function. Included only by files built once per instruction set.
#pragma once

#include "raster/effects/continuous_shape_lanes.h"
#include "raster/effects/glass_lanes.h"
#include "raster/effects/glass_shapes.h"
#include "raster/effects/material_body_plan.h"

namespace tarvo::raster::effects::popover_lanes {
inline namespace TARVO_LANES_NS {

using namespace glass::lanes_of;

struct Sample {
  F distance, nx, ny;
};

// std::clamp(v, lo, hi) and std::max(a, b) as the scalar function takes them.
[[gnu::always_inline]] inline F clampTo(F v, F lo, F hi) { return shape_lanes::clamp(v, lo, hi); }

// Walks segments start → end of a polyline for the lanes of p, keeping the nearest: its
// distance, closest point, and (for corners) the side p lies on.
struct Nearest {
  F best = splat(1e30f), side = splat(1);
  V2 closest{};
  // popoverSegment(p, a, b), and the nearer of it and what is kept. Side is worked out where
  // wanted, from the segment's edge as the corner walk takes it.
  template <bool kSide>
  [[gnu::always_inline]] void segment(V2 p, Point2 a, Point2 b) {
    const Point2 ab{b.x - a.x, b.y - a.y};
    const float denominator = std::max(ab.x * ab.x + ab.y * ab.y, 1e-6f);
    const F t = clampTo(((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / denominator, F{}, splat(1));
    const V2 c{a.x + ab.x * t, a.y + ab.y * t};
    const F dx = p.x - c.x, dy = p.y - c.y;
    const F distance = sqrt(dx * dx + dy * dy);
    const I nearer = distance < best;
    if (!any(nearer)) return;
    best = sel(nearer, distance, best);
    closest = sel(nearer, c, closest);
    if constexpr (kSide) {
      const F cross = ab.x * (p.y - a.y) - ab.y * (p.x - a.x);
      side = sel(nearer, sel(cross < 0, splat(-1), splat(1)), side);
    }
  }
};

// cornerSdf's walk for lanes of st whose corner is one radius and start: that corner's points.
[[gnu::always_inline]] inline Sample cornerWalk(V2 st, const Point2* points) {
  Nearest n;
  Point2 start{1e4f, 0};
  for (int i = 0; i <= 23; ++i) {
    const Point2 end = i <= 22 ? points[i] : Point2{0, 1e4f};
    n.segment<true>(st, start, end);
    start = end;
  }
  const F k = n.side / max(n.best, 1e-6f);
  return {n.side * n.best, (st.x - n.closest.x) * k, (st.y - n.closest.y) * k};
}

// cornerSdf at lanes of st, each lane with its own radius r and start d0.
inline Sample cornerSdf(V2 st, F r, F d0, I active, PopoverPolylines& polylines) {
  const F run = kPopoverRun * r;
  const I alongStart = st.x >= d0, pastRun = st.y >= run;
  const I both = alongStart & pastRun;
  const I leaving = ~both & alongStart & (st.y <= st.x - 3);
  const I arriving = ~both & ~leaving & pastRun & (st.x <= st.y - 3);
  const I xNearer = st.x < st.y;
  Sample out;
  out.distance = sel(both & xNearer, -st.x, sel(both | leaving, -st.y, -st.x));
  out.nx = sel((both & xNearer) | arriving, splat(-1), splat(0));
  out.ny = sel((both & ~xNearer) | leaving, splat(-1), splat(0));
  // The lanes on the curve, walked a polyline at a time.
  I pending = active & ~(both | leaving | arriving);
  while (any(pending)) {
    const int lane = __builtin_ctz(maskBits(pending));
    const float laneR = r[lane], laneStart = d0[lane];
    const I same = pending & (((r == laneR) & (d0 == laneStart)) | (iota() == lane));
    const Sample walked = cornerWalk(st, polylines.corner(laneR, laneStart));
    out.distance = sel(same, walked.distance, out.distance);
    out.nx = sel(same, walked.nx, out.nx);
    out.ny = sel(same, walked.ny, out.ny);
    pending = pending & ~same;
  }
  return out;
}

// popoverShapeSdf at lanes of p (relative to the card's centre).
inline Sample at(const PopoverPlan& shape, F px, F py) {
  const PopoverArrow& arrow = shape.arrow;
  const Point2 bodyHalf = shape.bodyHalf;
  const Point2 outward{arrow.outwardX, arrow.outwardY};
  const Point2 arrowAt{arrow.baseX, arrow.baseY};
  const bool vertical = std::fabs(outward.x) < 0.5f;
  const Point2 alongAxis = vertical ? Point2{1, 0} : Point2{0, 1};
  const F along = px * alongAxis.x + py * alongAxis.y;
  const float edgeHalf = bodyHalf.x * alongAxis.x + bodyHalf.y * alongAxis.y;
  const float tipAlong = arrowAt.x * alongAxis.x + arrowAt.y * alongAxis.y;
  const I before = along < 0;
  const F cornerToTip = sel(before, splat(edgeHalf + tipAlong), splat(edgeHalf - tipAlong));
  const I pinned = before ? (arrow.pinned > 0.5f ? I{} - 1 : I{}) : (arrow.pinned < -0.5f ? I{} - 1 : I{});
  const I arrowSide = px * outward.x + py * outward.y > 0;
  const float acrossHalf = bodyHalf.x * std::fabs(outward.x) + bodyHalf.y * std::fabs(outward.y);
  const float bodyRadius =
      std::min(shape.bodyRadius, std::min(edgeHalf, acrossHalf + 0.5f * arrow.depth) / kPopoverRun);

  const F capped = clampTo((cornerToTip - kPopoverArrowHalfBase - 3) / kContinuousRun, F{}, splat(bodyRadius));
  const F cornerRadius = sel(arrowSide, sel(pinned, F{}, capped), splat(bodyRadius));
  const I round = cornerRadius > 0;
  // Lanes the scalar function answers: beside a pinned corner, or a radius not a number.
  const I scalar = (arrowSide & pinned) | (cornerRadius != cornerRadius);
  Sample body;
  if (!all(round)) {
    // Square corners: the box's own distance, whatever the radius (0 or less).
    const shape_lanes::ShapeLanes<F> box = shape_lanes::at(ContinuousShape(bodyHalf.x, bodyHalf.y, 0), px, py);
    body = {box.distance, box.nx, box.ny};
  }

  const I arriveX = px * py > 0;
  const V2 arriveAxis{sel(arriveX, splat(1), F{}), sel(arriveX, F{}, splat(1))};
  const I fromArrow =
      arrowSide & (arriveX ? (alongAxis.x > 0.5f ? I{} - 1 : I{}) : (alongAxis.y > 0.5f ? I{} - 1 : I{}));
  const F cornerStart =
      bodyRadius + sel((px < 0) & (py < 0), splat(2 * kPopoverArrowHalfBase + kPopoverArrowMargin), F{});
  if (any(round & ~scalar)) {
    const V2 inner{bodyHalf.x - fabs(px), bodyHalf.y - fabs(py)};
    const V2 leaveAxis{arriveAxis.y, arriveAxis.x};
    const V2 inward{sel(px < 0, splat(1), splat(-1)), sel(py < 0, splat(1), splat(-1))};
    const V2 st{inner.x * arriveAxis.x + inner.y * arriveAxis.y, inner.x * leaveAxis.x + inner.y * leaveAxis.y};
    const Sample corner = cornerSdf(st, cornerRadius, sel(fromArrow, cornerToTip - kPopoverArrowFoot, cornerStart),
                                    round & ~scalar, *shape.polylines);
    const V2 n{arriveAxis.x * corner.nx + leaveAxis.x * corner.ny, arriveAxis.y * corner.nx + leaveAxis.y * corner.ny};
    body.distance = sel(round, corner.distance, body.distance);
    body.nx = sel(round, n.x * inward.x, body.nx);
    body.ny = sel(round, n.y * inward.y, body.ny);
  }

  const Point2 tangent{outward.y, -outward.x};
  const V2 rel{px - arrowAt.x, py - arrowAt.y};
  const F u = rel.x * tangent.x + rel.y * tangent.y;
  const V2 q{fabs(u), rel.x * outward.x + rel.y * outward.y};
  const float depth = arrow.depth;
  const V2 onBody{px - body.nx * body.distance, py - body.ny * body.distance};
  // The card edge between the feet belongs to the joined surface's inside.
  const I internalEdge =
      (body.nx * outward.x + body.ny * outward.y > 0.9999f) &
      (fabs((onBody.x - arrowAt.x) * tangent.x + (onBody.y - arrowAt.y) * tangent.y) < kPopoverArrowFoot);
  const F reach = max(max(q.x - kPopoverArrowFoot, q.y - depth), -q.y);
  const F bodyDistance = fabs(body.distance);
  const I keepBody = ~internalEdge & (bodyDistance <= reach);
  Sample out = body;
  if (!all(keepBody | scalar)) {
    Nearest n;
    F boundary{};
    I found{};
    const Point2* kept = shape.polylines->arrow(depth);
    Point2 start = kept[0];
    for (int i = 1; i <= 15; ++i) {
      const Point2 end = kept[i];
      n.segment<false>(q, start, end);
      const I within = ~found & (q.x >= start.x) & (q.x <= end.x);
      if (any(within)) {
        const float span = end.x - start.x;
        const F cut = span > 0 ? start.y + (end.y - start.y) * (q.x - start.x) / span : splat(std::max(start.y, end.y));
        boundary = sel(within, cut, boundary);
        found = found | within;
      }
      start = end;
    }
    const I nearBody = ~internalEdge & (bodyDistance <= n.best);
    const I inside = (body.distance <= 0) | ((q.x < kPopoverArrowFoot) & (q.y >= 0) & (q.y <= boundary));
    const F side = sel(inside, splat(-1), splat(1));
    const F k = side / max(n.best, 1e-6f);
    F normalX = (q.x - n.closest.x) * k;
    const F normalY = (q.y - n.closest.y) * k;
    normalX = sel(u < 0, -normalX, normalX);
    const I arrowWins = ~keepBody & ~nearBody;
    out.distance = sel(arrowWins, side * n.best, out.distance);
    out.nx = sel(arrowWins, tangent.x * normalX + outward.x * normalY, out.nx);
    out.ny = sel(arrowWins, tangent.y * normalX + outward.y * normalY, out.ny);
  }
  if (any(scalar)) {
    for (int i = 0; i < kN; ++i) {
      if (!scalar[i]) continue;
      const ShapeSample s = popoverShapeSdf({px[i], py[i]}, bodyHalf, shape.bodyRadius, arrow, shape.polylines);
      out.distance[i] = s.distance, out.nx[i] = s.nx, out.ny[i] = s.ny;
    }
  }
  return out;
}

}  // namespace TARVO_LANES_NS
}  // namespace tarvo::raster::effects::popover_lanes
