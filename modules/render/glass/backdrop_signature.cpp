/*
 * Builds a signature by appending doubles leaf by leaf: recordLeaf writes the slot, lets
 * recordStamp add the state, then adds image ids and a stamp. A slot counts as written when its
 * entry in slotGenerations_ equals generation_, so start must run before the first leaf; at
 * generation 0 an untouched slot would already look written.
 */
#include "glass/backdrop_signature.h"

#include <algorithm>

namespace tarvo::render::glass {

void BackdropSignatures::start() {
  pairs_.clear();
  ++generation_;
  if (generation_ == 0) {
    std::fill(slotGenerations_.begin(), slotGenerations_.end(), 0u);
    generation_ = 1;
  }
}

void BackdropSignatures::recordStamp(const LeafRecords& records, std::int32_t slot, BackdropSignature& signature) {
  const auto index = static_cast<std::size_t>(slot);
  if (slotGenerations_.size() < index + 1) slotGenerations_.resize(index + 1, 0);
  if (slotGenerations_[index] == generation_) {
    signature.push_back(0.0);
    return;
  }
  slotGenerations_[index] = generation_;
  pairs_.emplace_back(slot, static_cast<std::int32_t>(signature.size()));
  signature.reserve(signature.size() + kStateSegmentDoubles);
  signature.push_back(1.0);
  std::int32_t words[8];
  records.treeWords(slot, words);
  for (int w : {0, 1, 2, 3, 6, 7}) signature.push_back(words[w]);
  const double* g = records.geometry(slot);
  const auto copy = [&](int from, int to) {
    for (int k = from; k <= to; ++k) signature.push_back(g[k]);
  };
  // Geometry 39, 53 to 55, 65 and 69 are left out, so a change in these alone keeps the signature
  // equal. The 94 copied doubles, with the 1.0, 6 words and 20 paint values, make the 121
  // reserved.
  copy(0, 38);
  copy(40, 52);
  copy(56, 64);
  copy(66, 68);
  copy(70, 99);
  const float* paint = records.paint(slot);
  for (int k = 0; k < 20; ++k) signature.push_back(paint[k]);
}

void BackdropSignatures::recordLeaf(const LeafRecords& records, std::int32_t slot, BackdropSignature& signature) {
  signature.push_back(slot);
  recordStamp(records, slot, signature);
  signature.push_back(records.hostImageId(slot));
  const std::vector<double> portals = records.portalImageIds(slot);
  // The count goes first so that lists of different lengths cannot read alike.
  signature.push_back(static_cast<double>(portals.size()));
  signature.insert(signature.end(), portals.begin(), portals.end());
  double first = 0, second = 0;
  if (!records.stamps(slot, &first, &second)) {
    signature.push_back(0);
    return;
  }
  std::int32_t words[8];
  records.treeWords(slot, words);
  signature.push_back(words[6] == 3 || words[6] == 5 ? second : first);
}

}  // namespace tarvo::render::glass
