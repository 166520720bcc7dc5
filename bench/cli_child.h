#pragma once
// Starting the built command line from a benchmark: the morvane-cli of the
// same build tree, its standard output thrown away.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace morvane::bench {

// The child's process id, or -1 when it could not be started.
inline pid_t StartCli(const std::vector<std::string>& arguments) {
  static const std::filesystem::path cli =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "cli" /
      "morvane-cli";
  std::vector<std::string> all = {cli.string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs the command line without a configuration file and waits for it: its
// wall time in seconds, or a negative value when it failed.
inline double TimedCliRun(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"--ignore-config"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = StartCli(all);
  int status = -1;
  const bool spawned = pid > 0 && waitpid(pid, &status, 0) == pid;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return spawned && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

}  // namespace morvane::bench
