#include "tarvo/product/crash_log.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/files/atomic_file.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace tarvo {

void appendCrashLog(const std::string& message) {
  auto path = desktopHomePath(crashLogFileName);
  std::error_code ignored;
  if (makeFolders(path.parent_path(), 0700)) return;

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S %z", &local);

  // A page can cause failures at will: lines are cut and the file is rotated so the log
  // never holds more than about two limits' worth.
  size_t kept = std::min(message.size(), crashLogLineLimit);
  while (kept < message.size() && kept > 0 && (static_cast<unsigned char>(message[kept]) & 0xC0) == 0x80)
    --kept;  // whole UTF-8 characters only
  std::string line = std::string(stamp) + " " + message.substr(0, kept) + "\n";
  auto size = std::filesystem::file_size(path, ignored);
  if (!ignored && size + line.size() > crashLogLimit) {
    auto previous = path;
    previous += ".1";
    std::filesystem::rename(path, previous, ignored);
  }
  // Failures are not reported: the log is where they would go.
  (void)appendToPrivateFile(path, line);
}

}  // namespace tarvo
