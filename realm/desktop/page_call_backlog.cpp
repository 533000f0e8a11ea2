/*
 * Counts calls and bytes on their way and reports the moments when holding starts or ends.
 */
#include "realm/desktop/page_call_backlog.h"

namespace tarvo::realm {

bool PageCallBacklog::add(size_t bytes, Ticket& ticket) {
  ticket = {generation_, bytes};
  ++calls_;
  bytes_ += bytes;
  if (holding_ || (calls_ <= kHoldCalls && bytes_ <= kHoldBytes)) return false;
  holding_ = true;
  return true;
}

bool PageCallBacklog::delivered(const Ticket& ticket) {
  if (ticket.generation != generation_) return false;
  --calls_;
  bytes_ -= ticket.bytes;
  // Both counts must be down to half: held at 513 calls, reading resumes at 256 with at most 8 MiB
  // waiting.
  if (!holding_ || calls_ > kHoldCalls / 2 || bytes_ > kHoldBytes / 2) return false;
  holding_ = false;
  return true;
}

void PageCallBacklog::reset() {
  ++generation_;
  calls_ = 0;
  bytes_ = 0;
  holding_ = false;
}

}  // namespace tarvo::realm
