#include "support/tinyproxy_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/loopback.h"

extern char** environ;

namespace morvane::test {

bool TinyproxyProcess::Installed() { return ::access(kProgram, X_OK) == 0; }

TinyproxyProcess::TinyproxyProcess(std::string_view user, std::string_view password) {
  port_ = FreeLoopbackPort();
  char path[] = "/tmp/morvane-tinyproxy-XXXXXX";
  int file = ::mkstemp(path);
  if (file < 0 || port_ == 0) return;
  ::close(file);
  configFile_ = path;
  {
    // No ConnectPort lines, so tunnels to any port (the test servers') work.
    std::ofstream config(configFile_);
    config << "Port " << port_ << "\n"
           << "Listen 127.0.0.1\n"
           << "Allow 127.0.0.1\n"
           << "BasicAuth " << user << " " << password << "\n"
           << "Timeout 10\n"
           << "LogLevel Critical\n";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = kProgram;
  char* arguments[] = {program.data(), const_cast<char*>("-d"), const_cast<char*>("-c"),
                       configFile_.data(), nullptr};
  pid_t child = -1;
  int spawned = posix_spawn(&child, kProgram, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return;
  child_ = child;
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (AcceptsOnLoopback(port_)) return;
    if (::waitpid(child_, nullptr, WNOHANG) == child_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
  child_ = -1;
}

TinyproxyProcess::~TinyproxyProcess() {
  if (child_ > 0) {
    ::kill(child_, SIGTERM);
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (::waitpid(child_, nullptr, WNOHANG) == child_) {
        child_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }
  if (!configFile_.empty()) std::remove(configFile_.c_str());
}

std::string TinyproxyProcess::Address() const { return "127.0.0.1:" + std::to_string(port_); }

}  // namespace morvane::test
