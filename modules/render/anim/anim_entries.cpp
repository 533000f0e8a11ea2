/*
 * Stores animated entries: parses them from packed integer and double blocks, ties their outputs
 * to scene nodes and takes consistent snapshots of their inputs. An entry begins in create, and
 * setLanes then gives it a node and writes its current values there at once. Each frame's inputs
 * travel through gather, which lists the cells to read and gives every live entry a position, and
 * then prepare, which reads the filled array at those positions. Calls that change the set of
 * entries or their input cells clear gatherValid_, so gather must run again, and its array be
 * refilled, before prepare can accept a snapshot.
 */
#include "anim/anim_entries.h"

#include <cmath>
#include <cstdint>

#include "anim/anim_failure.h"
#include "anim/input_block.h"
#include "anim/stack_program.h"

namespace tarvo::render::anim {
namespace {

// Bit in a node's flags that is on while at least one entry's lanes are counted for that node.
// setLanes turns it on, and releaseLanes turns it off with the last count.
constexpr std::uint32_t kTreeLanesBound = 0x40;

std::int32_t addressWord(const void* pointer) {
  // The module's addresses are 32-bit; natively only the low half is kept (tests read the list).
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer)));
}

// With 3 values the indexes 0 to 2 pass. A -1 fails like any other negative, so callers that use
// it for "none" test for it first.
void checkValue(const char* what, std::int32_t index, std::size_t values) {
  if (index < 0 || static_cast<std::size_t>(index) >= values)
    animFail("an animated entry's %s names value %d of %zu", what, index, values);
}

}  // namespace

// Checks the range only, not the state, so the plain accessors built on it also accept a slot that
// is not live.
AnimEntry& AnimEntries::checked(const char* operation, std::int32_t entry) {
  if (entry < 0 || static_cast<std::size_t>(entry) >= entries_.size())
    animFail("%s got animated entry %d, outside the store of %zu", operation, entry, entries_.size());
  return entries_[static_cast<std::size_t>(entry)];
}

AnimEntry& AnimEntries::live(const char* operation, std::int32_t entry) {
  AnimEntry& record = checked(operation, entry);
  if (record.state != 1) animFail("%s got animated entry %d, which is not live", operation, entry);
  return record;
}

// Builds the whole record in a local and takes a slot only after the last check, so a malformed
// block ends the call with the store unchanged.
std::int32_t AnimEntries::create(const void* words, const void* wordsEnd, const void* doubles, const void* doublesEnd) {
  WordStream in("entry integer block", words, wordsEnd);
  DoubleStream numbers("entry double block", doubles, doublesEnd);
  AnimEntry made;
  const std::int32_t n = in.count("a binding count");
  made.sequenceCell = in.next();
  made.statusCell = in.next();
  in.expect(n, 1, "a binding count");
  made.bindings.resize(static_cast<std::size_t>(n));
  std::size_t deepest = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    AnimBinding& binding = made.bindings[static_cast<std::size_t>(i)];
    binding.source = in.next();
    // The bindings share one ops array and one constants array, each starting where the last one
    // stopped. If binding 0 stored 3 operation words and 2 constants, binding 1 starts at 3 and 2.
    binding.firstOp = static_cast<std::int32_t>(made.ops.size());
    binding.firstConstant = static_cast<std::int32_t>(made.constants.size());
    // A plain input has no operations or parameters, just a cell. The two lists grow together, so
    // position k in both means the same input, and prepare stores its value at snapshotInputs[k].
    if (binding.source == source_kind::kPlainInput) {
      made.plainBindings.push_back(i);
      made.inputCells.push_back(in.next());
      continue;
    }
    binding.opCount = in.count("an operation count");
    for (double& p : binding.params) p = numbers.next();
    for (double& s : binding.serials) s = -1;
    // Notes which drive the index means at this moment by its serial. An index outside the table
    // or a drive that is not live gives -1 instead of ending the call.
    auto driveSerial = [&](double index) {
      const std::int32_t d = indexFromDouble(index);
      return d >= 0 && static_cast<std::size_t>(d) < drives_.size() && drives_.at(d).live == 1 ? drives_.at(d).serial
                                                                                               : -1.0;
    };
    if (binding.source == source_kind::kProgramRegister) {
      const std::int32_t p = indexFromDouble(binding.params[0]);
      binding.serials[0] = p >= 0 && static_cast<std::size_t>(p) < programs_.size() ? programs_.at(p).serial : -1;
    } else if (binding.source == source_kind::kDriveValue) {
      binding.serials[0] = driveSerial(binding.params[0]);
    } else if (binding.source == source_kind::kDriveColour) {
      // The four drive indexes sit at the even parameters 0, 2, 4 and 6.
      for (int c = 0; c < 4; ++c) binding.serials[c] = driveSerial(binding.params[2 * c]);
    }
    // Runs the operations on depth alone, so a stack underflow is found here and not during
    // evaluation.
    std::size_t depth = 0;
    for (std::int32_t k = 0; k < binding.opCount; ++k) {
      const std::int32_t code = in.next();
      made.ops.push_back(code);
      const OpShape shape = opShape(code);
      std::int32_t stops = 0;
      for (std::int32_t e = 0; e < shape.extraInts; ++e) made.ops.push_back(in.next());
      if (code == 7 || code == 8) {
        // The first extra integer is the stop count. With 10 words stored and 2 extra integers it
        // is at index 8.
        stops = made.ops[made.ops.size() - static_cast<std::size_t>(shape.extraInts)];
        if (stops < 1) animFail("animated entry binding %d interpolates over %d stops", i, stops);
        numbers.expect(stops, static_cast<std::size_t>(shape.constantsPerStop), "a stop count");
      }
      // An operation with 2 fixed constants and 3 per stop takes 2 + 3 * 4 = 14 doubles for 4
      // stops. For other codes stops is still 0, so only the fixed ones are read.
      const std::int32_t constants = shape.constants + shape.constantsPerStop * stops;
      for (std::int32_t c = 0; c < constants; ++c) made.constants.push_back(numbers.next());
      if (depth < static_cast<std::size_t>(shape.pops))
        animFail("animated entry binding %d: operation %d (code %d) needs %d values on a stack of %zu", i, k, code,
                 shape.pops, depth);
      // The change can be negative, so the sum is done signed before going back to an unsigned
      // depth.
      depth = static_cast<std::size_t>(static_cast<std::int64_t>(depth) + shape.change);
      deepest = std::max(deepest, depth);
    }
    if (binding.opCount > 0 && depth == 0) animFail("animated entry binding %d leaves its stack empty", i);
  }
  made.values.assign(static_cast<std::size_t>(n), 0.0);
  made.previous.assign(static_cast<std::size_t>(n), 0.0);
  made.snapshotInputs.assign(made.plainBindings.size(), 0.0);

  const auto index = static_cast<std::int32_t>(*entries_.take());
  // skips_ runs parallel to entries_ and must cover the new index before it is written below.
  skips_.resize(entries_.size());
  AnimEntry& record = entries_[static_cast<std::size_t>(index)];
  releaseLanes(record);
  made.state = 1;
  record = std::move(made);
  // All entries share one stack. It grows to the deepest binding found above, and a shallower
  // entry does not shrink it.
  if (stack_.size() < deepest) stack_.resize(deepest);
  // prepare passes over entries without bit 0x04, so a new entry waits until that bit is set
  // through skips().
  skips_[static_cast<std::size_t>(index)] = 0;
  gatherValid_ = false;
  return index;
}

void AnimEntries::drop(std::int32_t entry) {
  // A second drop would put the index on the free list twice, and two later creates would
  // then share one record.
  AnimEntry& record = live("drop", entry);
  releaseLanes(record);
  entries_.release(static_cast<std::size_t>(entry));
  gatherValid_ = false;
}

// Reads and checks the full block into spec before touching the record, so a bad index cannot
// leave the entry half changed. Then it releases the old binding, copies the fields, binds the
// node and applies the values.
void AnimEntries::setLanes(std::int32_t entry, const void* words, const void* wordsEnd, const void* doubles,
                           const void* doublesEnd) {
  AnimEntry& record = live("set lanes", entry);
  WordStream in("lane integer block", words, wordsEnd);
  DoubleStream numbers("lane double block", doubles, doublesEnd);
  const std::size_t n = record.values.size();
  AnimEntry spec;  // only the lane fields are read from it
  spec.nodeSlot = in.next();
  spec.surface = in.next();
  // Only the count is in the integer block. The triples themselves come last in the double block.
  const std::int32_t triples = in.count("a geometry triple count");
  const std::int32_t xs = in.count("a translation x count");
  const std::int32_t ys = in.count("a translation y count");
  const std::int32_t layouts = in.count("a layout value count");
  spec.recomputeMatrix = in.next() != 0 ? 1 : 0;
  spec.colourValue = in.next();
  spec.laneFlags = static_cast<std::uint32_t>(in.next());
  // Any negative index means this border has no animated colour. The fill colour below is
  // stricter: only -1 means none, and other negatives fail the check.
  for (auto& border : spec.borderColourValues) {
    border = in.next();
    if (border >= 0) checkValue("border colour", border, n);
  }
  if (spec.colourValue != -1) checkValue("fill colour", spec.colourValue, n);
  auto list = [&](std::int32_t count, std::vector<std::int32_t>& out, const char* what) {
    in.expect(count, 1, what);
    for (std::int32_t i = 0; i < count; ++i) {
      out.push_back(in.next());
      checkValue(what, out.back(), n);
    }
  };
  list(xs, spec.translationXValues, "translation x");
  list(ys, spec.translationYValues, "translation y");
  list(layouts, spec.layoutValues, "layout value");
  // Only the value index is checked here. Style keys and glass codes are checked when the outputs
  // apply them.
  auto pairs = [&](std::vector<std::pair<std::int32_t, std::int32_t>>& out, const char* what) {
    const std::int32_t count = in.count(what);
    in.expect(count, 2, what);
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t key = in.next();
      const std::int32_t value = in.next();
      checkValue(what, value, n);
      out.emplace_back(key, value);
    }
  };
  pairs(spec.styleWrites, "style write");
  pairs(spec.glassWrites, "glass write");
  spec.baseTranslationX = numbers.next();
  spec.baseTranslationY = numbers.next();
  spec.boxValue = numbers.next();
  numbers.expect(triples, 3, "a geometry triple count");
  for (std::int32_t i = 0; i < triples; ++i) {
    const double geometryIndex = numbers.next(), valueIndex = numbers.next(), factor = numbers.next();
    // A triple of 97, 2 and 0.5 makes apply store value 2 times 0.5 in geometry double 97. The
    // indexes stay doubles in the record and are converted again there.
    const std::int32_t at = indexFromDouble(geometryIndex);
    if (at < 0 || at >= scene::geometry::kDoubles)
      animFail("an animated entry's geometry write %d targets geometry double %d (0 to 99)", i, at);
    checkValue("geometry write", indexFromDouble(valueIndex), n);
    spec.geometryWrites.insert(spec.geometryWrites.end(), {geometryIndex, valueIndex, factor});
    if (at == scene::geometry::kBlurRadius) spec.writesBlurRadius = 1;
  }

  // Must come before the copies, because releaseLanes finds the old node and override through the
  // record's old slot, identity and glass writes.
  releaseLanes(record);
  record.nodeSlot = spec.nodeSlot;
  record.surface = spec.surface;
  record.recomputeMatrix = spec.recomputeMatrix;
  record.laneFlags = spec.laneFlags;
  std::copy(spec.borderColourValues, spec.borderColourValues + 4, record.borderColourValues);
  record.boxValue = spec.boxValue;
  record.translationXValues = std::move(spec.translationXValues);
  record.translationYValues = std::move(spec.translationYValues);
  record.layoutValues = std::move(spec.layoutValues);
  record.styleWrites = std::move(spec.styleWrites);
  record.glassWrites = std::move(spec.glassWrites);
  record.colourValue = spec.colourValue;
  record.geometryWrites = std::move(spec.geometryWrites);
  record.writesBlurRadius = spec.writesBlurRadius;
  record.baseTranslationX = spec.baseTranslationX;
  record.baseTranslationY = spec.baseTranslationY;
  // The class is fixed from the colour's value at this moment. apply paints the fill only while
  // the colour still falls in that class.
  record.fillClass =
      record.colourValue == -1 ? -1 : fillClass(record.values[static_cast<std::size_t>(record.colourValue)]);

  const scene::SceneArrays& arrays = scene_.arrays();
  if (record.nodeSlot >= 0 && arrays.installed()) {
    // The identity tells this node from a later one in the same slot. A negative identity leaves
    // the entry unbound.
    record.nodeIdentity = arrays.node(record.nodeSlot).identity;
    if (record.nodeIdentity >= 0) {
      if (laneCounts_.size() < static_cast<std::size_t>(record.nodeSlot) + 1)
        laneCounts_.resize(static_cast<std::size_t>(record.nodeSlot) + 1);
      LaneCount& lanes = laneCounts_[static_cast<std::size_t>(record.nodeSlot)];
      // Two entries on one node give a count of 2. When the slot has passed to another identity,
      // the old count no longer means anything and restarts at 1.
      if (lanes.identity == record.nodeIdentity) lanes.count += 1;
      else lanes = {record.nodeIdentity, 1};
      record.lanesBound = 1;
      arrays.node(record.nodeSlot).flags |= kTreeLanesBound;
      scene_.retainedChanged(record.nodeSlot);
      scene_.markParentChanged(record.nodeSlot);
    }
  }
  // releaseLanes cleared lanesBound, so it is 1 only if the block above bound the node.
  if (record.state == 1 && record.lanesBound == 1) {
    const scene::TreeRecord& tree = arrays.node(record.nodeSlot);
    if (tree.identity == record.nodeIdentity && (tree.flags & kTreeLanesBound)) outputs_.apply(record, scene_);
  }
}

// The entry stays live with its bindings and values, so setLanes can attach it again. The release
// runs first because it needs the slot and glass writes cleared below.
void AnimEntries::dropLanes(std::int32_t entry) {
  AnimEntry& record = live("drop lanes", entry);
  releaseLanes(record);
  record.surface = -1;
  record.nodeSlot = record.nodeIdentity = -1;
  record.laneFlags = 0;
  record.writesBlurRadius = 0;
  record.colourValue = record.fillClass = -1;
  record.geometryWrites.clear();
  record.translationXValues.clear();
  record.translationYValues.clear();
  record.layoutValues.clear();
  record.styleWrites.clear();
  record.glassWrites.clear();
}

// Takes back the entry's glass bits and its share of the node's lane count. Slot and identity stay
// in the record for the caller to replace or clear.
void AnimEntries::releaseLanes(AnimEntry& entry) {
  const std::int32_t slot = entry.nodeSlot;
  if (!entry.glassWrites.empty() && slot >= 0) {
    // The key comparison keeps an override that now belongs to another node untouched. A write
    // with code 3 clears bit 8.
    if (GlassAnimOverride* record = outputs_.overrides().find(slot);
        record != nullptr && record->key == entry.nodeIdentity)
      for (const auto& write : entry.glassWrites) record->flags &= ~(1 << (write.first & 31));
  }
  if (slot >= 0 && static_cast<std::size_t>(slot) < laneCounts_.size()) {
    LaneCount& lanes = laneCounts_[static_cast<std::size_t>(slot)];
    if (lanes.identity == entry.nodeIdentity && lanes.count > 0) {
      lanes.count -= 1;
      const scene::SceneArrays& arrays = scene_.arrays();
      if (entry.state == 1 && entry.lanesBound == 1 && arrays.installed() &&
          arrays.node(slot).identity == entry.nodeIdentity && (arrays.node(slot).flags & kTreeLanesBound)) {
        // Other entries may still drive this node, so the flag goes only with the last one. The
        // change marks below are made either way.
        if (lanes.count == 0) arrays.node(slot).flags &= ~kTreeLanesBound;
        scene_.retainedChanged(slot);
        scene_.markParentChanged(slot);
      }
    }
  }
  entry.lanesBound = 0;
}

// After two header words, the address count and the address of the value array, each live entry
// lists its sequence, status and input cells and then the sequence cell again. An entry with 2
// inputs takes 5 words, so the next one gets position 5.
std::int32_t* AnimEntries::gather() {
  if (!gatherValid_) {
    gatherValid_ = true;
    gatherList_.resize(2);
    for (AnimEntry& entry : entries_) {
      if (entry.state != 1) continue;
      // Positions leave out the header, so they index gathered_ directly.
      entry.gatherPosition = static_cast<std::int32_t>(gatherList_.size() - 2);
      gatherList_.push_back(entry.sequenceCell);
      gatherList_.push_back(entry.statusCell);
      gatherList_.insert(gatherList_.end(), entry.inputCells.begin(), entry.inputCells.end());
      gatherList_.push_back(entry.sequenceCell);
    }
    const std::size_t words = gatherList_.size() - 2;
    gathered_.assign(words, 0.0);
    gatherList_[0] = static_cast<std::int32_t>(words);
    // Taken after the assign, which may move the array.
    gatherList_[1] = addressWord(gathered_.data());
  }
  return gatherList_.data();
}

// Returns how many entries had inputs that could not be used in this pass. Only live entries with
// skip bit 0x04 are looked at.
std::int32_t AnimEntries::prepare() {
  std::int32_t unusable = 0;
  for (std::size_t j = 0; j < entries_.size(); ++j) {
    AnimEntry& entry = entries_[j];
    std::uint8_t& skip = skips_[j];
    if (entry.state != 1 || !(skip & 0x04)) continue;
    if (entry.sequenceCell == -1) {
      entry.inputsReady = 0;
      continue;
    }
    const std::uint8_t before = skip;
    // Set before any check, so each early exit below leaves the entry at 1. Only a complete
    // snapshot restores the earlier bits.
    skip = 1;
    // A snapshot needs a gather list that covers the entry; a stale list is unusable.
    const std::size_t at = static_cast<std::size_t>(entry.gatherPosition);
    const std::size_t plain = entry.plainBindings.size();
    if (!gatherValid_ || at + 3 + plain > gathered_.size()) {
      ++unusable;
      continue;
    }
    const double q = gathered_[at];
    // As in a sequence lock, an odd number means the writer is in the middle of an update: 6 is
    // read, 7 is counted as unusable.
    if (!std::isfinite(q) || std::fmod(q, 2) != 0) {
      ++unusable;
      continue;
    }
    // The same sequence was already captured, so there is nothing new to take, unless one of the
    // bits 0x38 asks for a fresh read.
    if (!(before & 0x38) && entry.hasSnapshot == 1 && q == entry.snapshotSequence) continue;
    const double status = gathered_[at + 1];
    if (!std::isfinite(status)) {
      ++unusable;
      continue;
    }
    // A nonzero status leaves the entry out of this pass without counting it as unusable.
    if (status != 0) continue;
    bool torn = false;
    for (std::size_t k = 0; k < plain; ++k) {
      const double v = gathered_[at + 2 + k];
      if (!std::isfinite(v)) {
        torn = true;
        break;
      }
      entry.snapshotInputs[k] = v;
    }
    if (torn) {
      ++unusable;
      continue;
    }
    // The second read of the sequence must match the first. An opening 6 and a closing 8 mean the
    // inputs changed while they were being gathered, so the values may mix two updates.
    const double closing = gathered_[at + 2 + plain];
    if (closing == q && std::isfinite(closing)) {
      entry.inputsReady = 1;
      entry.snapshotSequence = q;
      entry.hasSnapshot = 1;
      skip = before;
    } else {
      ++unusable;
    }
  }
  return unusable;
}

// Replaces every binding's source, so the entry has no plain inputs left and shrinks to 3 gathered
// words. That is why the gather list has to be rebuilt.
void AnimEntries::bindProgram(std::int32_t entry, std::int32_t program, const void* list, const void* listEnd) {
  AnimEntry& record = live("program bind", entry);
  programs_.checkedAt("program bind", program);
  WordStream in("program bind list", list, listEnd);
  in.expect(static_cast<std::int32_t>(record.bindings.size()), 1, "a binding count");
  for (AnimBinding& binding : record.bindings) {
    binding.source = source_kind::kProgramRegister;
    binding.params[0] = program;
    binding.params[1] = in.next();
    binding.serials[0] = programs_.at(program).serial;
    // Cuts the binding off from the operations create stored. Their words stay in ops.
    binding.opCount = 0;
  }
  record.inputsReady = 0;
  record.plainBindings.clear();
  record.inputCells.clear();
  record.snapshotInputs.clear();
  gatherValid_ = false;
}

// Does not bring back the sources from before bindProgram: each binding becomes a plain input
// whose cell is -1.
void AnimEntries::unbindProgram(std::int32_t entry) {
  AnimEntry& record = live("program unbind", entry);
  const std::size_t n = record.bindings.size();
  for (AnimBinding& binding : record.bindings) {
    binding.opCount = 0;
    binding.source = source_kind::kPlainInput;
  }
  record.plainBindings.clear();
  for (std::size_t i = 0; i < n; ++i) record.plainBindings.push_back(static_cast<std::int32_t>(i));
  record.inputCells.assign(n, -1);
  record.snapshotInputs.resize(n, 0.0);
  record.inputsReady = 0;
  gatherValid_ = false;
}

}  // namespace tarvo::render::anim
