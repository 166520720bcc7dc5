#include "aria2_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/loopback.h"

extern char** environ;

namespace morvane::test {
namespace {

// Starts aria2c with arguments after the ones every test run needs, in
// workingDirectory when one is given; its output goes to logFile (or nowhere).
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& logFile,
            const std::string& workingDirectory) {
  std::vector<std::string> all = {Aria2Process::kProgram, "--no-conf=true",
                                  "--console-log-level=warn", "--summary-interval=0"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const char* output = logFile.empty() ? "/dev/null" : logFile.c_str();
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  }
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, Aria2Process::kProgram, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

}  // namespace

bool Aria2Process::Installed() { return ::access(kProgram, X_OK) == 0; }

int Aria2Process::Run(const std::vector<std::string>& arguments, std::chrono::seconds timeout,
                      std::string* log, const std::string& workingDirectory) {
  char path[] = "/tmp/morvane-aria2-log-XXXXXX";
  int file = ::mkstemp(path);
  if (file < 0) return -1;
  ::close(file);
  const pid_t child = Spawn(arguments, path, workingDirectory);
  int status = -1;
  if (child > 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int waited = 0;
    while ((waited = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (waited == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      status = -1;
    } else {
      status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  if (log != nullptr) {
    std::ifstream in(path, std::ios::binary);
    log->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ::unlink(path);
  return status;
}

Aria2Process::Aria2Process(const std::vector<std::string>& arguments,
                           const std::string& workingDirectory) {
  port_ = FreeLoopbackPort();
  if (port_ == 0) return;
  std::vector<std::string> all = {"--enable-rpc=true", "--rpc-listen-all=false",
                                  "--rpc-listen-port=" + std::to_string(port_)};
  all.insert(all.end(), arguments.begin(), arguments.end());
  child_ = Spawn(all, {}, workingDirectory);
  if (child_ <= 0) return;
  for (int attempt = 0; attempt < 250; ++attempt) {
    if (AcceptsOnLoopback(port_)) return;
    int status = 0;
    if (::waitpid(child_, &status, WNOHANG) == child_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
  child_ = -1;
}

Aria2Process::~Aria2Process() {
  if (child_ <= 0) return;
  ::kill(child_, SIGTERM);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::waitpid(child_, nullptr, WNOHANG) == child_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
}

std::string Aria2Process::RpcUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/jsonrpc";
}

}  // namespace morvane::test
