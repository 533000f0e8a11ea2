/*
 * Keeps weak references to the realm process handles, so being listed does not keep a handle
 * alive. Expired entries are swept out whenever the list is searched or copied.
 */
#include "realm/desktop/live_realm_processes.h"

#include <algorithm>

#include "realm/desktop/tarvo_realm_process.h"

namespace tarvo::realm {

LiveRealmProcesses& liveRealmProcesses() {
  static LiveRealmProcesses processes;
  return processes;
}

void LiveRealmProcesses::add(const std::shared_ptr<TarvoRealmProcess>& process) { processes_.push_back(process); }

void LiveRealmProcesses::remove(const TarvoRealmProcess* process) {
  std::erase_if(processes_, [process](const std::weak_ptr<TarvoRealmProcess>& weak) {
    auto p = weak.lock();
    return !p || p.get() == process;
  });
}

std::vector<std::shared_ptr<TarvoRealmProcess>> LiveRealmProcesses::live() {
  std::vector<std::shared_ptr<TarvoRealmProcess>> out;
  std::erase_if(processes_, [](const std::weak_ptr<TarvoRealmProcess>& weak) { return weak.expired(); });
  // The caller gets strong references in a separate vector, so a handle may close and remove
  // itself while the caller loops.
  for (auto& weak : processes_)
    if (auto p = weak.lock()) out.push_back(std::move(p));
  return out;
}

}  // namespace tarvo::realm
