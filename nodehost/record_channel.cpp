/*
 * Queues records for the script until it listens, then hands them to its thread-safe function. One
 * lock covers the function and the queue, so sending, listening and ending cannot interleave.
 */
#include "nodehost/record_channel.h"

namespace tarvo::nodehost {

void RecordChannel::send(std::unique_ptr<NodeRecord> record) {
  std::lock_guard lock(recordLock_);
  if (!listenCall_) {
    pendingRecords_.push_back(std::move(record));
    return;
  }
  // The dispatcher owns the record once it is queued; a closing function gives it back.
  NodeRecord* raw = record.release();
  if (napi_call_threadsafe_function(listenCall_, raw, napi_tsfn_nonblocking) != napi_ok) delete raw;
}

void RecordChannel::listen(napi_threadsafe_function call) {
  std::lock_guard lock(recordLock_);
  listenCall_ = call;
  // The lock is held throughout the drain, so a record sent meanwhile cannot overtake older ones.
  while (!pendingRecords_.empty()) {
    NodeRecord* raw = pendingRecords_.front().release();
    pendingRecords_.pop_front();
    if (napi_call_threadsafe_function(listenCall_, raw, napi_tsfn_nonblocking) != napi_ok) delete raw;
  }
}

void RecordChannel::finish() {
  std::lock_guard lock(recordLock_);
  // Aborting makes further calls on the function fail. Records sent after this collect again until
  // listen or dropPending.
  if (listenCall_) napi_release_threadsafe_function(listenCall_, napi_tsfn_abort);
  listenCall_ = nullptr;
}

void RecordChannel::environmentEnded() {
  std::lock_guard lock(recordLock_);
  // Only forgets the function, without the release that finish makes.
  listenCall_ = nullptr;
}

void RecordChannel::dropPending() {
  std::lock_guard lock(recordLock_);
  pendingRecords_.clear();
}

bool RecordChannel::listening() {
  std::lock_guard lock(recordLock_);
  return listenCall_ != nullptr;
}

}  // namespace tarvo::nodehost
