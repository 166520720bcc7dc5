#pragma once
// A real aria2c for the tests: run once over an input file, or kept running
// as a JSON-RPC server on 127.0.0.1 for the life of the object.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace morvane::test {

class Aria2Process {
 public:
  static constexpr const char* kProgram = "/usr/bin/aria2c";
  static bool Installed();

  // Runs aria2c with arguments (no configuration file of the machine's) and
  // waits for it at most timeout; its exit status, or -1 when it could not
  // start or was stopped for taking too long. What it printed goes to log.
  // It runs in workingDirectory when one is given, else in the test's own.
  static int Run(const std::vector<std::string>& arguments, std::chrono::seconds timeout,
                 std::string* log = nullptr, const std::string& workingDirectory = {});

  // Starts aria2c with --enable-rpc on a free loopback port, plus arguments,
  // and waits until it accepts connections; Running() tells whether that
  // worked.
  explicit Aria2Process(const std::vector<std::string>& arguments,
                        const std::string& workingDirectory = {});
  ~Aria2Process();
  Aria2Process(const Aria2Process&) = delete;
  Aria2Process& operator=(const Aria2Process&) = delete;

  bool Running() const { return child_ > 0; }
  // "http://127.0.0.1:<port>/jsonrpc"
  std::string RpcUrl() const;

 private:
  pid_t child_ = -1;
  int port_ = 0;
};

}  // namespace morvane::test
