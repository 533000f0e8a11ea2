// The record channel: text records from the main thread (page records, host records,
// scheme requests) to the Node script. Records sent before the script listens are held
// and handed over, in order, when it does.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <node_api.h>

namespace tarvo::nodehost {

struct NodeRecord {
  std::string session;  // empty for host records and scheme requests
  std::string text;
  int64_t requestId = 0;  // scheme requests only
  std::string url;
  std::string method;
  std::shared_ptr<const std::vector<uint8_t>> body;
};

class RecordChannel {
 public:
  // Any thread; never waits for Node.
  void send(std::unique_ptr<NodeRecord> record);
  // Node thread: `call` becomes the listener; held records go to it first, in order.
  void listen(napi_threadsafe_function call);
  // Node thread: the listener is released in abort mode (queued records are dropped);
  // later records are held again.
  void finish();
  // Node thread, at environment end: forgets a listener the environment already released,
  // so nothing is queued on it afterwards.
  void environmentEnded();
  bool listening();
  // Forgets the records held for a script that has ended.
  void dropPending();

 private:
  std::mutex recordLock_;
  napi_threadsafe_function listenCall_ = nullptr;
  std::deque<std::unique_ptr<NodeRecord>> pendingRecords_;
};

}  // namespace tarvo::nodehost
