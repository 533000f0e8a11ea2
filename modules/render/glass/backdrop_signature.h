// Backdrop signatures: the doubles that describe everything painted behind a glass region,
// one leaf segment per leaf, so the backdrop cache can tell whether a cached blur still holds.
// A leaf's full state is written once per signature; a repeated visit costs one double.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tarvo::render::glass {

using BackdropSignature = std::vector<double>;

// The scene records a leaf segment copies.
class LeafRecords {
 public:
  virtual ~LeafRecords() = default;
  // Words 0 to 7 of the slot's tree record.
  virtual void treeWords(std::int32_t slot, std::int32_t words[8]) const = 0;
  // The slot's 100 geometry doubles and 20 paint floats.
  virtual const double* geometry(std::int32_t slot) const = 0;
  virtual const float* paint(std::int32_t slot) const = 0;
  // The unique id of the image the slot's compositor host holds, or 0.
  virtual double hostImageId(std::int32_t slot) const = 0;
  // The unique ids of the slot's portal entries' images (0 for an entry without image).
  virtual std::vector<double> portalImageIds(std::int32_t slot) const = 0;
  // The slot's first and second stamps; false when the slot has no stamp record.
  virtual bool stamps(std::int32_t slot, double* first, double* second) const = 0;
};

constexpr std::size_t kStateSegmentDoubles = 121;

class BackdropSignatures {
 public:
  // A new signature: the pair list emptied and the generation advanced (a wrap to 0 zeroes
  // every slot's generation and continues at 1).
  void start();
  // The state segment of a slot: 0.0 when already written in full in this signature.
  void recordStamp(const LeafRecords& records, std::int32_t slot, BackdropSignature& signature);
  // The full leaf segment: slot, state, host image id, portal ids, change stamp.
  void recordLeaf(const LeafRecords& records, std::int32_t slot, BackdropSignature& signature);

  std::uint32_t generation() const { return generation_; }
  // For tests of the wrap-around.
  void setGeneration(std::uint32_t generation) { generation_ = generation; }
  std::uint32_t slotGeneration(std::int32_t slot) const {
    return static_cast<std::size_t>(slot) < slotGenerations_.size() ? slotGenerations_[static_cast<std::size_t>(slot)]
                                                                    : 0;
  }
  const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs() const { return pairs_; }

 private:
  std::vector<std::uint32_t> slotGenerations_;
  std::uint32_t generation_ = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs_;
};

}  // namespace tarvo::render::glass
