// A reference driven a round at a time: a node process serving one scene (the "serve" mode of
// kind_scenes.js) that draws the frames asked for between our own rounds and answers each
// frame's milliseconds, or any script that serves requests the same way (one line asked, one
// line "{"ms": [...]}" answered, after a first line "{"ready": true}"), so both sides are
// timed round by round on the machine as it is at that moment.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tarvo::bench {

class ReferenceRounds {
 public:
  // node script backend width height serve scene, with TARVO_THIRD_PARTY set for it.
  ReferenceRounds(const std::string& script, const std::string& thirdParty, const std::string& backend, int width,
                  int height, const std::string& scene)
      : ReferenceRounds({script, backend, std::to_string(width), std::to_string(height), "serve", scene}, thirdParty) {}

  // node with `arguments` (the script first), with TARVO_THIRD_PARTY set for it.
  ReferenceRounds(std::vector<std::string> arguments, const std::string& thirdParty) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
      close(toChild[0]), close(toChild[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<std::string> args = {"node"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"TARVO_THIRD_PARTY=" + thirdParty};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("TARVO_THIRD_PARTY=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const bool spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    if (!spawned) {
      pid_ = -1;
      close(toChild[1]);
      close(fromChild[0]);
      return;
    }
    requests_ = fdopen(toChild[1], "w");
    answers_ = fdopen(fromChild[0], "r");
    ready_ = requests_ && answers_ && readLine().find("\"ready\"") != std::string::npos;
  }

  ReferenceRounds(const ReferenceRounds&) = delete;
  ReferenceRounds& operator=(const ReferenceRounds&) = delete;

  ~ReferenceRounds() {
    // Closing its stdin ends the server.
    if (requests_) fclose(requests_);
    if (answers_) fclose(answers_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  bool ready() const { return ready_; }

  // Keeps the server's main thread (the one that draws) on the given processors; its other
  // threads (the compiler's, the collector's) stay where they were.
  bool pinDrawingThread(const cpu_set_t& processors) const {
    return pid_ > 0 && sched_setaffinity(pid_, sizeof processors, &processors) == 0;
  }

  // The `count` milliseconds the server answers to the line `request`, or nothing when it failed.
  std::optional<std::vector<double>> ask(const std::string& request, int count) {
    if (!ready_) return std::nullopt;
    if (std::fprintf(requests_, "%s\n", request.c_str()) < 0 || std::fflush(requests_) != 0) return fail();
    const std::string line = readLine();
    const size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return fail();
    std::vector<double> ms;
    const char* p = line.c_str() + open + 1;
    const char* end = line.c_str() + close;
    while (p < end) {
      char* next = nullptr;
      const double v = std::strtod(p, &next);
      if (next == p) return fail();
      ms.push_back(v);
      p = next;
      while (p < end && (*p == ',' || *p == ' ')) ++p;
    }
    if (int(ms.size()) != count) return fail();
    return ms;
  }

 private:
  std::nullopt_t fail() {
    ready_ = false;
    return std::nullopt;
  }

  std::string readLine() {
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, answers_)) {
      line += buffer;
      if (!line.empty() && line.back() == '\n') break;
    }
    return line;
  }

  pid_t pid_ = -1;
  FILE* requests_ = nullptr;
  FILE* answers_ = nullptr;
  bool ready_ = false;
};

}  // namespace tarvo::bench
