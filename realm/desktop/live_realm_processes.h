// The desktop process's live realm process handles and its record-presents flag.
// Main thread only.
#pragma once

#include <memory>
#include <vector>

namespace tarvo::realm {

class TarvoRealmProcess;

class LiveRealmProcesses {
 public:
  void add(const std::shared_ptr<TarvoRealmProcess>& process);
  void remove(const TarvoRealmProcess* process);
  // The handles still alive, oldest first.
  std::vector<std::shared_ptr<TarvoRealmProcess>> live();

  // Sent as "record" in every "hello".
  bool recordFlag() const { return record_; }
  void setRecordFlag(bool on) { record_ = on; }

 private:
  std::vector<std::weak_ptr<TarvoRealmProcess>> processes_;
  bool record_ = false;
};

// Made on first use.
LiveRealmProcesses& liveRealmProcesses();

}  // namespace tarvo::realm
