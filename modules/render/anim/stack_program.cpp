/*
 * Runs a short list of operation codes over a caller-owned stack of doubles and returns the top
 * value. Two cursors, one over the integers and one over the constants, move forward by what each
 * operation takes, so a wrong count in one operation misreads those after it. opShape gives the
 * same takings and stack effects as data and has to agree with the switch in runStackProgram. The
 * stack is not grown here, so it must already hold the program's greatest depth.
 */
#include "anim/stack_program.h"

#include <cmath>

#include "anim/anim_records.h"
#include "anim/timing_curve.h"

namespace tarvo::render::anim {
namespace {

// The segment of x over n input stops.
std::int32_t segmentOf(double x, const double* in, std::int32_t n) {
  if (n < 3) return 0;
  // A value on a stop belongs to the segment ending there: over stops 0, 10, 20, x = 10 gives
  // segment 0 and x = 15 gives 1.
  for (std::int32_t i = 1; i <= n - 2; ++i)
    if (x <= in[i]) return i - 1;
  return n - 2;
}

}  // namespace

double interpolate(double x, const double* in, const double* out, std::int32_t n, std::int32_t leftMode,
                   std::int32_t rightMode) {
  const std::int32_t s = segmentOf(x, in, n);
  const double a = in[s], c = out[s];
  // One stop has no right end, so the left end is used twice and nothing is read past the arrays.
  const double b = n == 1 ? a : in[s + 1], d = n == 1 ? c : out[s + 1];
  double y = x;
  if (y < a) {
    if (leftMode == 2) return x;
    if (leftMode == 1) y = a;
  }
  if (y > b) {
    if (rightMode == 2) return y;
    if (rightMode == 1) y = b;
  }
  if (c == d) return c;
  // A zero-width segment is a jump, handled before the division by b - a: x at or left of the stop
  // gives c, right of it d.
  if (a == b) return x <= a ? c : d;
  double r;
  // An infinite end leaves no width to scale by, so r stays a plain distance: stops 0 to INFINITY
  // with outputs 10 to INFINITY map 7 to 17.
  if (a == -INFINITY) {
    r = -y;
  } else {
    r = y - a;
    if (b != INFINITY) r /= b - a;
  }
  if (c == -INFINITY) return -r;
  if (d == INFINITY) return c + r;
  return c + (d - c) * r;
}

double interpolateColour(double x, const double* in, const double* colours, std::int32_t n) {
  const std::int32_t s = segmentOf(x, in, n);
  const std::int32_t next = n == 1 ? s : s + 1;
  double u;
  if (in[s] == in[next]) u = x <= in[s] ? 0 : 1;
  else u = (x - in[s]) / (in[next] - in[s]);
  double channel[4];
  for (int k = 0; k < 4; ++k) {
    const double from = colours[4 * s + k], to = colours[4 * next + k];
    channel[k] = from + u * (to - from);
  }
  return packColour(channel[0], channel[1], channel[2], channel[3]);
}

OpShape opShape(std::int32_t code) {
  switch (code) {
    case 0: return {0, 0, 0, 0, 1};
    case 1: return {0, 1, 0, 0, 1};
    case 2:
    case 3:
    case 4:
    case 5:
    case 10:
    case 11:
    case 12: return {0, 0, 0, 2, -1};
    case 6: return {0, 1, 0, 1, 0};
    case 7: return {3, 0, 2, 1, 0};
    case 8: return {1, 0, 5, 1, 0};
    case 9: return {1, 9, 0, 0, 1};
    default: return {0, 0, 0, 0, 0};  // leaves the stack unchanged
  }
}

StackRun runStackProgram(const std::vector<std::int32_t>& ops, const std::vector<double>& constants,
                         std::int32_t firstOp, std::int32_t opCount, std::int32_t firstConstant, double source,
                         double time, std::vector<double>& stack) {
  StackRun run;
  std::size_t depth = 0;
  std::size_t op = static_cast<std::size_t>(firstOp);
  std::size_t k = static_cast<std::size_t>(firstConstant);
  double* s = stack.data();
  // The top of the stack is the right operand: 7 then 3 under code 3 leaves 4 in the slot of the
  // 7.
  auto binary = [&](auto f) {
    const double b = s[--depth];
    const double a = s[depth - 1];
    s[depth - 1] = f(a, b);
  };
  for (std::int32_t i = 0; i < opCount; ++i) {
    const std::int32_t code = ops[op++];
    switch (code) {
      case 0: s[depth++] = source; break;
      case 1: s[depth++] = constants[k++]; break;
      case 2: binary([](double a, double b) { return a + b; }); break;
      case 3: binary([](double a, double b) { return a - b; }); break;
      case 4: binary([](double a, double b) { return a * b; }); break;
      case 5: binary([](double a, double b) { return b == 0 ? 0.0 : a / b; }); break;
      case 6: {
        const double c = constants[k++];
        double& x = s[depth - 1];
        // The second fmod wraps negative remainders into range: with c = 360, -30 stays -30 in the
        // first, then becomes 330.
        x = std::fmod(std::fmod(x, c) + c, c);
        break;
      }
      case 7: {
        const std::int32_t n = ops[op], left = ops[op + 1], right = ops[op + 2];
        op += 3;
        s[depth - 1] =
            interpolate(s[depth - 1], &constants[k], &constants[k + static_cast<std::size_t>(n)], n, left, right);
        // The constants are n input stops, then n outputs. Code 8 takes n stops and four channels
        // for each, hence 5n.
        k += 2 * static_cast<std::size_t>(n);
        break;
      }
      case 8: {
        const std::int32_t n = ops[op++];
        s[depth - 1] = interpolateColour(s[depth - 1], &constants[k], &constants[k + static_cast<std::size_t>(n)], n);
        k += 5 * static_cast<std::size_t>(n);
        break;
      }
      case 9: {
        const std::int32_t kind = ops[op++];
        std::uint8_t done = 0;
        s[depth++] = timingCurve(kind, &constants[k], &done, time);
        k += 9;
        run.done = run.done && done != 0;
        break;
      }
      case 10: binary([](double a, double b) { return b < a ? b : a; }); break;
      case 11: binary([](double a, double b) { return a < b ? b : a; }); break;
      case 12: binary([](double a, double b) { return a > b ? 1.0 : 0.0; }); break;
      default: break;
    }
  }
  // An empty stack, as after a program of no operations, passes the source through.
  run.value = depth > 0 ? s[depth - 1] : source;
  return run;
}

}  // namespace tarvo::render::anim
