/*
 * Turns two flat blocks, one of integers and one of doubles, into drives and moves them along with
 * the clock. create parses the header, the values and then a tree of lanes whose root is lane 0;
 * advance evaluates that root, and the lanes write into the drive's values. Lanes share these
 * values, so the order of evaluation or restart decides which write stays. A lane that returns
 * true is finished, and once the root does so the drive enters the finished list and is no longer
 * evaluated.
 */
#include "anim/anim_drives.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "anim/anim_failure.h"
#include "anim/input_block.h"
#include "anim/locale_numbers.h"
#include "anim/timing_curve.h"

namespace tarvo::render::anim {
namespace {

// Parameters per lane kind (timing adds its samples).
std::int32_t parameterCount(std::int32_t kind, std::int32_t samples) {
  switch (kind) {
    case lane_kind::kTiming: return 3 + std::max(samples, 0);
    // Start, end, stiffness, damping, mass, initial velocity, then the distance and the speed
    // below which the spring counts as settled.
    case lane_kind::kSpring: return 8;
    case lane_kind::kDecay: return 3;
    case lane_kind::kDelay:
    case lane_kind::kRepeat: return 1;
    default: return 0;
  }
}

// Reads one drive's blocks into a record that is not yet in the table.
class DriveParser {
 public:
  DriveParser(AnimDrive& drive, WordStream& words, DoubleStream& doubles)
      : drive_(drive), words_(words), doubles_(doubles) {}

  // Reads one lane and, by recursion, those under it. The slot is taken before the children are
  // read, so the root gets index 0. The lane is built in a local and stored at the end, because
  // the recursion grows drive_.lanes and a reference into it could dangle.
  std::int32_t lane(int depth) {
    if (depth >= kMaxLaneDepth) animFail("animation drive lanes nest deeper than %d", kMaxLaneDepth);
    const auto index = static_cast<std::int32_t>(drive_.lanes.size());
    drive_.lanes.emplace_back();
    AnimLane made;
    made.kind = words_.next();
    if (made.kind == lane_kind::kKeyframes) {
      keyframes();
      made.target = 0;
      made.samples = -1;
      drive_.lanes[static_cast<std::size_t>(index)] = made;
      return index;
    }
    std::int32_t children = 0;
    switch (made.kind) {
      case lane_kind::kTiming:
        made.target = target(words_.next());
        made.fromCurrent = words_.next() != 0 ? 1 : 0;
        made.samples = words_.next();
        break;
      case lane_kind::kSpring:
        made.target = target(words_.next());
        made.flag = words_.next();
        break;
      case lane_kind::kDecay: made.target = target(words_.next()); break;
      case lane_kind::kDelay: break;
      case lane_kind::kRepeat:
        made.flag = words_.next();
        children = 1;
        break;
      default:  // sequence and parallel groups
        children = words_.count("a lane child count");
        // Every child takes at least its kind word.
        words_.expect(children, 1, "a lane child count");
        break;
    }
    const std::int32_t count = parameterCount(made.kind, made.samples);
    doubles_.expect(count, 1, "a lane parameter count");
    made.parameterIndex = static_cast<std::int32_t>(drive_.parameters.size());
    for (std::int32_t i = 0; i < count; ++i) drive_.parameters.push_back(doubles_.next());
    if (made.kind >= lane_kind::kTiming && made.kind <= lane_kind::kDecay)
      made.startValue = drive_.parameters[static_cast<std::size_t>(made.parameterIndex)];
    made.firstChild = static_cast<std::int32_t>(drive_.childLists.size());
    made.children = children;
    // The child slots are reserved as one run before any child is read, since nested lanes append
    // their own. A root with 2 children takes slots 0 and 1, and a sequence of 3 inside it takes 2
    // to 4.
    drive_.childLists.resize(drive_.childLists.size() + static_cast<std::size_t>(children), -1);
    drive_.childFinished.resize(drive_.childLists.size(), 0);
    for (std::int32_t i = 0; i < children; ++i) {
      const std::int32_t child = lane(depth + 1);
      drive_.childLists[static_cast<std::size_t>(made.firstChild + i)] = child;
    }
    if (made.kind == lane_kind::kRepeat) {
      const AnimLane& child =
          drive_.lanes[static_cast<std::size_t>(drive_.childLists[static_cast<std::size_t>(made.firstChild)])];
      // A repeat directly over a timing lane is run by repeatFast, where counter is the number of
      // the pass in progress and so starts at 1; for other children it counts completed passes
      // from 0.
      if (child.kind == lane_kind::kTiming) {
        made.timingChild = 1;
        made.counter = 1;
      }
    }
    drive_.lanes[static_cast<std::size_t>(index)] = made;
    return index;
  }

 private:
  // Checked once here, so that value() can index drive.values without a test on each frame. The
  // values must therefore be loaded before any lane is parsed.
  std::int32_t target(std::int32_t value) {
    if (value < 0 || static_cast<std::size_t>(value) >= drive_.values.size())
      animFail("an animation drive lane targets value %d of %zu", value, drive_.values.size());
    return value;
  }

  void keyframes() {
    if (seenKeyframes_) animFail("an animation drive has a second keyframes lane");
    seenKeyframes_ = true;
    const std::int32_t trackCount = words_.count("a keyframe track count");
    const std::int32_t easingCount = words_.count("a keyframe easing count");
    drive_.keyframeDirection = words_.next();
    drive_.keyframeFill = words_.next();
    drive_.keyframeStart = doubles_.next();
    drive_.keyframeDuration = doubles_.next();
    drive_.keyframeDelay = doubles_.next();
    drive_.keyframeIterations = doubles_.next();
    if (easingCount < 1) animFail("a keyframes lane needs its default easing, and has %d easings", easingCount);
    words_.expect(easingCount, 2, "a keyframe easing count");
    for (std::int32_t e = 0; e < easingCount; ++e) {
      AnimEasing easing;
      easing.kind = words_.next();
      easing.pointCount = words_.count("an easing point count");
      const bool table = easing.kind != 0 && easing.kind != 1;
      if ((easing.kind == 2 || easing.kind == 3) && easing.pointCount < 1)
        animFail("keyframe easing %d is a table of %d points", e, easing.pointCount);
      easing.key = doubles_.next();
      // Kind 0 takes no numbers, kind 1 takes the four bezier values whatever its point count, and
      // the others take all x values followed by all y values: 3 points are 6 doubles.
      const std::int32_t count = easing.kind == 0 ? 0 : easing.kind == 1 ? 4 : 2 * easing.pointCount;
      if (table) doubles_.expect(easing.pointCount, 2, "an easing point count");
      easing.parameterIndex = static_cast<std::int32_t>(drive_.keyframePool.size());
      for (std::int32_t i = 0; i < count; ++i) drive_.keyframePool.push_back(doubles_.next());
      drive_.easings.push_back(easing);
    }
    words_.expect(trackCount, 3, "a keyframe track count");
    for (std::int32_t k = 0; k < trackCount; ++k) {
      AnimTrack track;
      track.target = target(words_.next());
      track.valueKind = words_.next();
      track.keyframeCount = words_.count("a keyframe count");
      if (track.keyframeCount < 2) animFail("keyframe track %d has %d keyframes (at least 2)", k, track.keyframeCount);
      track.staticValue = doubles_.next();
      doubles_.expect(track.keyframeCount, 2, "a keyframe count");
      track.keyframeIndex = static_cast<std::int32_t>(drive_.keyframePool.size());
      for (std::int32_t i = 0; i < 2 * track.keyframeCount; ++i) drive_.keyframePool.push_back(doubles_.next());
      drive_.tracks.push_back(track);
    }
  }

  AnimDrive& drive_;
  WordStream& words_;
  DoubleStream& doubles_;
  bool seenKeyframes_ = false;
};

double parameter(const AnimDrive& drive, const AnimLane& lane, std::int32_t i) {
  return drive.parameters[static_cast<std::size_t>(lane.parameterIndex + i)];
}

double& value(AnimDrive& drive, std::int32_t target) { return drive.values[static_cast<std::size_t>(target)]; }

AnimLane& laneAt(AnimDrive& drive, std::int32_t lane) { return drive.lanes[static_cast<std::size_t>(lane)]; }

std::int32_t childOf(const AnimDrive& drive, const AnimLane& lane, std::int32_t i) {
  return drive.childLists[static_cast<std::size_t>(lane.firstChild + i)];
}

// Progress from samples at 60 Hz, the first at elapsed 0; sets finished past the last one.
double sampledProgress(const double* samples, std::int32_t count, double elapsed, bool& finished) {
  const double h = std::floor(elapsed / kSampleSpacing);
  // With 3 samples, an elapsed time of 20 gives h = 1 and a result one fifth of the way from
  // samples[1] to samples[2]; from h = 2 on the last sample holds. An empty table counts as
  // complete, with progress 1.
  if (h + 1 >= count) {
    finished = true;
    return count == 0 ? 1 : samples[count - 1];
  }
  finished = false;
  // NaN fails the comparison above and must leave before the cast to an integer, which is
  // undefined for it.
  if (std::isnan(h)) return h;
  const double a = h < 0 ? 0 : samples[static_cast<std::int64_t>(h)];
  const double b = h + 1 < 0 ? a : samples[static_cast<std::int64_t>(h) + 1];
  return a + ((elapsed - h * kSampleSpacing) / kSampleSpacing) * (b - a);
}

bool timingLane(AnimDrive& drive, AnimLane& lane, double t) {
  if (!lane.started) {
    lane.startValue = lane.fromCurrent ? value(drive, lane.target) : parameter(drive, lane, 0);
    lane.startTime = t;
    lane.started = 1;
  }
  const double e = t - lane.startTime;
  const double to = parameter(drive, lane, 1);
  if (lane.samples < 0) {
    const double duration = parameter(drive, lane, 2);
    // Without samples the progress is linear: from 10 to 20 in 200 ms, 50 ms give 0.25 and the
    // value 12.5. A duration of 0 or less finishes at once at the end value, with no division.
    const double progress = duration <= 0 || e / duration > 1 ? 1 : e / duration;
    value(drive, lane.target) = lane.startValue + progress * (to - lane.startValue);
    return progress >= 1;
  }
  bool finished = false;
  const double m = sampledProgress(drive.parameters.data() + lane.parameterIndex + 3, lane.samples, e, finished);
  value(drive, lane.target) = lane.startValue + m * (to - lane.startValue);
  return finished;
}

bool springLane(AnimDrive& drive, AnimLane& lane, double t) {
  const double from = parameter(drive, lane, 0), to = parameter(drive, lane, 1);
  if (!lane.started) {
    lane.startValue = from;
    lane.startTime = t;
    lane.started = 1;
    if (!std::isfinite(from)) {
      value(drive, lane.target) = to;
      return true;
    }
    value(drive, lane.target) = from;
    return false;
  }
  // At most 64 ms per evaluation: a stalled frame slows the spring instead of letting it jump.
  const double clamped = std::min(t, lane.startTime + 64);
  // startTime holds the time of the previous evaluation and elapsed the spring's own clock in
  // seconds. A frame 200 ms after the last adds 0.064.
  lane.elapsed = lane.elapsed + (clamped - lane.startTime) / 1000;
  lane.startTime = t;
  const double stiffness = parameter(drive, lane, 2), damping = parameter(drive, lane, 3),
               mass = parameter(drive, lane, 4), vel = parameter(drive, lane, 5);
  const double w0 = std::sqrt(stiffness / mass);
  // z is the damping ratio: below 1 the spring oscillates, and from 1 upward the critically damped
  // formula is used, so more damping has no further effect. In both branches rest is the distance
  // left and speed the velocity, equal to vel at s = 0.
  const double z = damping / (2 * std::sqrt(stiffness * mass));
  const double D = to - lane.startValue;
  const double s = lane.elapsed;
  double rest, speed;
  if (z < 1) {
    const double wd = w0 * std::sqrt(1 - z * z);
    const double E = std::exp(-(z * w0) * s);
    const double u = D * (z * w0) - vel;
    const double c = std::cos(wd * s), sn = std::sin(wd * s);
    rest = E * (D * c + u * sn / wd);
    speed = (z * w0) * E * (D * c + u * sn / wd) - E * (u * c - D * wd * sn);
  } else {
    const double E = std::exp(-(w0 * s));
    rest = (D + s * (D * w0 - vel)) * E;
    speed = (D * s * w0 * w0 - vel * (w0 * s - 1)) * E;
  }
  double result = to - rest;
  bool finished = false;
  if (stiffness != 0) {
    bool overshot = false;
    if (lane.flag != 0) overshot = to > lane.startValue ? result > to : result < to;
    finished = overshot ||
               (parameter(drive, lane, 6) >= std::fabs(to - result) && parameter(drive, lane, 7) >= std::fabs(speed));
  }
  if (finished || !std::isfinite(result)) {
    result = to;
    finished = true;
  }
  value(drive, lane.target) = result;
  return finished;
}

bool decayLane(AnimDrive& drive, AnimLane& lane, double t) {
  if (!lane.started) {
    lane.startValue = lane.lastValue = value(drive, lane.target) = parameter(drive, lane, 0);
    lane.startTime = t;
    lane.started = 1;
    return false;
  }
  const double rate = parameter(drive, lane, 2);
  // k is the loss per millisecond, and the value approaches start + velocity / k: with rate 0.998
  // and velocity 1 it travels about 500. The fallback equals 1 - 0.998 in doubles and covers rates
  // below 0 or from 1 up, where a rate of 1 would divide by zero.
  const double k = rate >= 0 && rate < 1 ? 1 - rate : 0.0020000000000000018;
  const double result = (1 - std::exp(-(k * (t - lane.startTime)))) * (parameter(drive, lane, 1) / k) + lane.startValue;
  value(drive, lane.target) = result;
  const bool finished = std::fabs(lane.lastValue - result) < 0.1;
  lane.lastValue = result;
  return finished;
}

bool repeatFast(AnimDrive& drive, AnimLane& lane, double t) {
  AnimLane& child = laneAt(drive, childOf(drive, lane, 0));
  const double count = parameter(drive, lane, 0);
  const double to = parameter(drive, child, 1), duration = parameter(drive, child, 2);
  const std::int32_t samples = child.samples;
  if (!lane.started) {
    child.startValue = child.fromCurrent ? value(drive, child.target) : parameter(drive, child, 0);
    if (samples <= 0 && duration <= 0) {
      value(drive, child.target) = to;
      return count >= 0;
    }
    lane.started = 1;
    // With clockAlignedRepeats, an endless repeat without samples whose flag is set starts at a
    // multiple of its duration: t = 1050 and duration 400 give 800, so repeats of equal duration
    // run in phase.
    if (samples <= 0)
      lane.startTime =
          samples != 0 && drive.clockAlignedRepeats && count < 0 && lane.flag != 0 ? t - std::fmod(t, duration) : t;
    else lane.startTime = t;
  }
  const double from = child.startValue;
  if (samples <= 0) {
    const double u = (t - lane.startTime) / duration;
    if (count >= 0 && u >= count) {
      value(drive, child.target) = to;
      return true;
    }
    // With the flag the phase wraps, so 450 ms into passes of 200 ms gives 0.25; without it the
    // value stays at the end after the first pass.
    const double w = lane.flag != 0 ? std::fmod(t - lane.startTime, duration) / duration : std::min(u, 1.0);
    value(drive, child.target) = from + (to - from) * w;
    return false;
  }
  const double* table = drive.parameters.data() + child.parameterIndex + 3;
  const double h = std::floor((t - lane.startTime) / kSampleSpacing);
  double w;
  bool finished = false;
  if (h + 1 >= samples) {
    // counter is the pass just ended: a count of 3 restarts after passes 1 and 2. The new pass
    // starts at t and not at the exact end of the old one, so it begins on the first sample.
    if (count < 0 || count > lane.counter) {
      lane.startTime = t;
      lane.counter += 1;
      w = table[0];
    } else {
      w = table[samples - 1];
      finished = true;
    }
  } else {
    bool unused = false;
    w = sampledProgress(table, samples, t - lane.startTime, unused);
  }
  value(drive, child.target) = from + (to - from) * w;
  return finished;
}

// The keyframe settings of a drive at time t; writes the tracks' values.
bool keyframesLane(AnimDrive& drive, double t) {
  // s is the start, d the duration of one iteration, y the delay and n the iteration count, with
  // -1 for endless. The iteration number and its offset stay in the drive between calls, so q
  // below is measured from that iteration's start.
  const double s = drive.keyframeStart, d = drive.keyframeDuration, y = drive.keyframeDelay,
               n = drive.keyframeIterations;
  const double a = t - (s + y);
  bool before;
  double g;
  if (y > t - s || t - (s + y + drive.keyframeIterationOffset) < 0) {
    before = true;
    g = 0;
  } else {
    double q = d == 0 ? 1 : (t - (s + y + drive.keyframeIterationOffset)) / d;
    if (d != 0) {
      // Truncated to an unsigned 32-bit count, saturating (NaN and below 0 are 0).
      const double k = q > 0 ? std::min(std::trunc(q), 4294967295.0) : 0;
      if (k > 0) {
        // With d = 100, n = 3 and 250 ms since the delay ended, q = 2.5 and k = 2: iteration 1
        // becomes 3, the offset 200 and q 0.5. The cap at the rounded-up n keeps the last
        // iteration's number, and so its direction, once time runs past the end.
        double iteration = static_cast<double>(drive.keyframeIteration) + k;
        if (n >= 0 && std::max(std::ceil(n), 1.0) < iteration) iteration = std::max(std::ceil(n), 1.0);
        iteration = std::min(iteration, static_cast<double>(std::numeric_limits<std::int32_t>::max()));
        drive.keyframeIteration = static_cast<std::int32_t>(iteration);
        drive.keyframeIterationOffset = d * (drive.keyframeIteration - 1);
      }
      q = q - k;
    }
    // Past the end the progress stops where the last iteration does: n = 2.5 gives 0.5, and a
    // whole n gives 1 instead of wrapping to 0.
    if (n != -1 && a >= 0 && (a >= d * n || n == 0)) q = n - std::floor(n) != 0 ? n - std::floor(n) : 1;
    before = q < 0;
    g = before ? 0 : std::min(q, 1.0);
  }
  bool done;
  if (n == -1 || a < 0) done = false;
  else if (n == 0) done = true;
  else done = a >= n * d;
  if (drive.tracks.empty()) return done;
  const bool oddIteration = (drive.keyframeIteration & 1) != 0;
  bool forward;
  switch (drive.keyframeDirection) {
    case 0: forward = true; break;
    case 1: forward = false; break;
    case 2: forward = oddIteration; break;
    default: forward = !oddIteration; break;
  }
  const double progress = forward ? g : 1 - g;
  for (const AnimTrack& track : drive.tracks) {
    double& out = value(drive, track.target);
    // Fill value 2 keeps the end value after the last iteration, fill value 1 applies the first
    // value during the delay, and without them the track shows its static value.
    if (done) {
      out = (drive.keyframeFill & 2) != 0 ? AnimDrives::keyframesEval(drive, track, progress) : track.staticValue;
    } else if (!before && s + y <= t) {
      out = AnimDrives::keyframesEval(drive, track, progress);
    } else if ((drive.keyframeFill & 1) != 0) {
      const bool fromLast = drive.keyframeDirection == 1 || drive.keyframeDirection == 3;
      const double* first = &drive.keyframePool[static_cast<std::size_t>(track.keyframeIndex)];
      const double fill = fromLast ? first[2 * (track.keyframeCount - 1) + 1] : first[1];
      out = track.valueKind == 2 ? roundToFourDecimals(fill) : fill;
    } else {
      out = track.staticValue;
    }
  }
  return done;
}

// Picks the easing for the segment that starts at offset. The comparison is exact, so a key must
// be the same double as the keyframe's offset; with no match easing 0 applies, whose own key isn't
// looked at.
const AnimEasing& easingFor(const AnimDrive& drive, double offset) {
  if (drive.easings.size() >= 2)
    for (std::size_t i = 1; i < drive.easings.size(); ++i)
      if (drive.easings[i].key == offset) return drive.easings[i];
  return drive.easings[0];
}

}  // namespace

std::int32_t AnimDrives::create(const void* words, const void* wordsEnd, const void* doubles, const void* doublesEnd) {
  WordStream in("drive integer block", words, wordsEnd);
  DoubleStream numbers("drive double block", doubles, doublesEnd);
  // The record is built outside the table and takes an index only after the whole tree has been
  // parsed, so input that fails halfway occupies none.
  AnimDrive made;
  const std::int32_t n = in.count("a value count");
  made.clockAlignedRepeats = (in.next() & 1) != 0 ? 1 : 0;
  made.key = in.next();
  in.expect(n, 1, "a value count");
  for (std::int32_t i = 0; i < n; ++i) made.valueTargets.push_back(in.next());
  made.startTime = numbers.next();
  numbers.expect(n, 1, "a value count");
  for (std::int32_t i = 0; i < n; ++i) made.values.push_back(numbers.next());
  DriveParser(made, in, numbers).lane(0);

  const auto index = static_cast<std::int32_t>(*table_.take());
  made.live = 1;
  // An index can be reused after a drop but a serial is not, which lets liveValue tell a new drive
  // from an earlier one at the same index.
  serialCounter_ += 1;
  made.serial = serialCounter_;
  table_[static_cast<std::size_t>(index)] = std::move(made);
  active_.push_back(index);
  return index;
}

void AnimDrives::drop(std::int32_t drive) {
  if (drive < 0 || static_cast<std::size_t>(drive) >= table_.size())
    animFail("drop got animation drive %d, outside the table of %zu", drive, table_.size());
  // A second drop would put the index on the free list twice and let two creates share it.
  if (table_[static_cast<std::size_t>(drive)].live != 1)
    animFail("drop got animation drive %d, which is not live", drive);
  table_.release(static_cast<std::size_t>(drive));
  const auto at = std::find(active_.begin(), active_.end(), drive);
  if (at != active_.end()) active_.erase(at);
}

// The block holds the number of running drives, then for each its key, its value count and that
// many pairs of target and value. One drive with key 7 and the value 0.5 for target 3 gives {1, 7,
// 1, 3, 0.5}. Drives appear in order of creation.
const std::vector<double>& AnimDrives::publication() {
  publication_.assign(1, 0.0);
  for (std::int32_t index : active_) {
    const AnimDrive& drive = table_[static_cast<std::size_t>(index)];
    if (drive.finished) continue;
    publication_[0] += 1;
    publication_.push_back(drive.key);
    publication_.push_back(static_cast<double>(drive.valueTargets.size()));
    for (std::size_t j = 0; j < drive.valueTargets.size(); ++j) {
      publication_.push_back(drive.valueTargets[j]);
      // Value targets and values are both n long, from the same count at create.
      publication_.push_back(drive.values[j]);
    }
  }
  return publication_;
}

void AnimDrives::advance(double t) {
  finished_.assign(1, 0.0);
  for (std::size_t i = 0; i < table_.size(); ++i) advanceOne(static_cast<std::int32_t>(i), table_[i], t);
}

void AnimDrives::advanceOne(std::int32_t index, AnimDrive& drive, double t) {
  if (drive.live != 1 || drive.finished != 0) return;
  bool done;
  // The first step evaluates at the drive's own start time before it goes to t, so lanes measure
  // from there and not from the first frame. With start 1000 and t = 1016, a timing lane of 160 ms
  // is already at 0.1.
  if (drive.started == 0) {
    drive.started = 1;
    drive.currentTime = drive.startTime;
    done = laneEval(drive, 0, drive.startTime);
    if (!done) {
      if (!(t > drive.currentTime)) return;
      drive.currentTime = t;
      done = laneEval(drive, 0, t);
    }
  } else {
    // A step at the same or an earlier time changes nothing, so the lanes don't see time run
    // backward.
    if (t <= drive.currentTime) return;
    drive.currentTime = t;
    done = laneEval(drive, 0, t);
  }
  if (!done) return;
  drive.finished = 1;
  finished_[0] += 1;
  finished_.push_back(index);
  finished_.push_back(static_cast<double>(drive.values.size()));
  finished_.insert(finished_.end(), drive.values.begin(), drive.values.end());
}

bool AnimDrives::anyRunning() const {
  return std::any_of(table_.begin(), table_.end(), [](const AnimDrive& d) { return d.live == 1 && d.finished == 0; });
}

const double* AnimDrives::liveValue(std::int32_t drive, double serial, std::int32_t value) const {
  if (drive < 0 || static_cast<std::size_t>(drive) >= table_.size()) return nullptr;
  const AnimDrive& record = table_[static_cast<std::size_t>(drive)];
  if (record.live != 1 || record.serial != serial) return nullptr;
  if (value < 0 || static_cast<std::size_t>(value) >= record.values.size()) return nullptr;
  return &record.values[static_cast<std::size_t>(value)];
}

bool AnimDrives::laneEval(AnimDrive& drive, std::int32_t index, double t, int depth) {
  AnimLane& lane = laneAt(drive, index);
  switch (lane.kind) {
    case lane_kind::kTiming: return timingLane(drive, lane, t);
    case lane_kind::kSpring: return springLane(drive, lane, t);
    case lane_kind::kDecay: return decayLane(drive, lane, t);
    case lane_kind::kDelay:
      if (!lane.started) {
        lane.startTime = t;
        lane.started = 1;
      }
      return parameter(drive, lane, 0) <= t - lane.startTime;
    case lane_kind::kRepeat: {
      if (lane.timingChild) return repeatFast(drive, lane, t);
      const std::int32_t child = childOf(drive, lane, 0);
      // The child runs before the count is tested, so a count of 0 still gives one pass, and a
      // negative count doesn't end. A restarted child begins at the next evaluation, whose time
      // becomes its start.
      if (!laneEval(drive, child, t, depth + 1)) return false;
      lane.counter += 1;
      const double count = parameter(drive, lane, 0);
      if (count >= 0 && count <= lane.counter) return true;
      laneRestart(drive, child, lane.flag != 0, depth + 1);
      return false;
    }
    case lane_kind::kSequence:
      // The next child is evaluated in the same call and at the same t, so lanes that finish at
      // once cost no extra frame.
      while (lane.counter < lane.children) {
        if (!laneEval(drive, childOf(drive, lane, lane.counter), t, depth + 1)) return false;
        lane.counter += 1;
        if (lane.counter < lane.children) laneRestart(drive, childOf(drive, lane, lane.counter), false, depth + 1);
      }
      return true;
    case lane_kind::kKeyframes: return keyframesLane(drive, t);
    default: {
      if (lane.children == 0) return true;
      bool all = true;
      for (std::int32_t i = 0; i < lane.children; ++i) {
        std::uint8_t& flag = drive.childFinished[static_cast<std::size_t>(lane.firstChild + i)];
        // A finished child isn't evaluated again, so it stops writing its value while the others
        // run on.
        if (flag == 0 && laneEval(drive, childOf(drive, lane, i), t, depth + 1)) flag = 1;
        all = all && flag != 0;
      }
      return all;
    }
  }
}

// Prepares a lane for another run; with reset it also puts values back to their starts. Nested
// repeats are followed down in the loop, clearing their counters, until a lane of another kind or
// a repeat over a timing lane is reached.
void AnimDrives::laneRestart(AnimDrive& drive, std::int32_t index, bool reset, int depth) {
  for (;;) {
    AnimLane& lane = laneAt(drive, index);
    if (lane.kind != lane_kind::kRepeat) break;
    if (lane.timingChild) {
      lane.counter = 1;
      lane.started = 0;
      const AnimLane& child = laneAt(drive, childOf(drive, lane, 0));
      if (reset) value(drive, child.target) = child.startValue;
      return;
    }
    lane.counter = 0;
    index = childOf(drive, lane, 0);
  }
  AnimLane& lane = laneAt(drive, index);
  if (lane.kind >= lane_kind::kTiming && lane.kind <= lane_kind::kDecay) {
    if (reset) value(drive, lane.target) = lane.startValue;
    lane.lastValue = lane.startValue;
    lane.elapsed = 0;
    lane.started = 0;
    return;
  }
  if (lane.kind == lane_kind::kDelay) {
    lane.started = 0;
    return;
  }
  lane.counter = 0;
  for (std::int32_t i = 0; i < lane.children; ++i)
    drive.childFinished[static_cast<std::size_t>(lane.firstChild + i)] = 0;
  // Last to first, so that among children with a shared target the first one's start value is
  // written last. After a sequence of 0 to 100 and 100 to 50, a reset leaves 0 and not 100.
  for (std::int32_t i = lane.children - 1; i >= 0; --i)
    laneRestart(drive, childOf(drive, laneAt(drive, index), i), reset, depth + 1);
}

double AnimDrives::keyframesEval(const AnimDrive& drive, const AnimTrack& track, double x) {
  const double* K = &drive.keyframePool[static_cast<std::size_t>(track.keyframeIndex)];
  const std::int32_t c = track.keyframeCount;
  auto offset = [&](std::int32_t j) { return K[2 * j]; };
  auto val = [&](std::int32_t j) { return K[2 * j + 1]; };
  // These kinds take the first segment whose end is at or past x, the others the last segment that
  // starts at or before it. With offsets 0, 0.5, 0.5 and 1 and linear easing, x = 0.5 gives the
  // second keyframe's value here and the third's below.
  if (track.valueKind == 1 || track.valueKind == 2) {
    std::int32_t j = c - 1;
    for (std::int32_t i = 0; i <= c - 2; ++i)
      if (offset(i + 1) >= x) {
        j = i;
        break;
      }
    if (j == c - 1) j = c - 2;
    double eased = 1;
    if (offset(j) != offset(j + 1)) {
      const double local = (x - offset(j)) / (offset(j + 1) - offset(j));
      eased = easingEval(drive, easingFor(drive, offset(j)), local);
    }
    const double result = val(j) + eased * (val(j + 1) - val(j));
    return track.valueKind == 2 ? roundToFourDecimals(result) : result;
  }
  std::int32_t j = c;
  for (std::int32_t i = 0; i < c; ++i)
    if (x < offset(i)) {
      j = i;
      break;
    }
  if (j == c) j = c - 1;
  j = std::max(j, 1);
  if (offset(j - 1) == offset(j)) return val(j);
  const double local = (x - offset(j - 1)) / (offset(j) - offset(j - 1));
  const double eased = easingEval(drive, easingFor(drive, offset(j - 1)), local);
  // Returning the keyframe value itself avoids the rounding error of the formula at the ends.
  if (eased == 1) return val(j);
  if (eased == 0) return val(j - 1);
  return val(j - 1) + eased * (val(j) - val(j - 1));
}

double AnimDrives::easingEval(const AnimDrive& drive, const AnimEasing& easing, double p) {
  const double* P = drive.keyframePool.data() + easing.parameterIndex;
  if (easing.kind == 1) return cubicBezierEase(P[0], P[1], P[2], P[3], p);
  if (easing.kind != 2 && easing.kind != 3) return p;
  const std::int32_t n = easing.pointCount;
  const double* X = P;
  const double* Y = P + n;
  // b is the number of points with x at or below p, which needs X in ascending order. Kind 2 holds
  // the last such point: X {0, 0.5} and Y {0, 1} give 0 at 0.49 and 1 at 0.5.
  const auto b = static_cast<std::int32_t>(std::upper_bound(X, X + n, p) - X);
  if (easing.kind == 2) return b == 0 ? Y[0] : Y[b - 1];
  // Kind 3 draws straight lines between points; p below the first x extends the first segment, and
  // p from the last x on gives the last y.
  const std::int32_t j = b == 0 ? 0 : b - 1;
  if (j == n - 1) return Y[n - 1];
  return Y[j] + (p - X[j]) * (Y[j + 1] - Y[j]) / (X[j + 1] - X[j]);
}

}  // namespace tarvo::render::anim
