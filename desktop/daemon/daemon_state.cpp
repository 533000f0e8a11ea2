/*
 * Writes the daemon's JSON record, stamped with this process's pid and the current time, and
 * deletes it only while it still carries that pid.
 */
#include "daemon_state.h"

#include "tarvo/files/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include "json/BoundedJSON.h"

namespace tarvo::daemon {

bool writeDaemonState(const std::filesystem::path& file, const DaemonState& state) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  nlohmann::json record = {
      {"schema", 1},
      {"pid", getpid()},
      {"heartbeatAt", now.count()},
      {"runtimePort", state.runtimePort},
      {"activeRuntimeDir", state.activeRuntimeDir},
      {"bootstrapping", state.bootstrapping},
      {"bridgePort", state.bridgePort},
  };
  std::string text = record.dump(2) + "\n";
  // The helper's result is true on failure, hence the negation.
  return !tarvo::writeFileAtomically(file, text, true);
}

void removeDaemonStateIfOurs(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  auto record = tarvo::parseJSON(text.str());
  // The object check comes first because value() throws on other types. A record without a pid
  // reads as 0, which never matches getpid(), so the file stays.
  if (record.is_object() && record.value("pid", 0) == getpid()) unlink(file.c_str());
}

}  // namespace tarvo::daemon
