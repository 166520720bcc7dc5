/*
 * Runs /usr/bin/curl as a child process for the tests, with its standard output sent to a fresh
 * temporary file and its input and error sent to /dev/null. Start spawns the child and records it
 * together with the file. Finish polls for the exit until a deadline, kills a child that runs too
 * long, then reads the file into the result and deletes it. RunCurl pairs the two for one run,
 * while RunCurls starts every run before finishing any, against one shared deadline, so the runs
 * overlap.
 */
#include "curl_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace morvane::test {
namespace {

struct Started {
  pid_t child = -1;
  std::string outputFile;
};

Started Start(const std::vector<std::string>& arguments) {
  Started started;
  // mkstemp rewrites the XXXXXX in place, so the template must be a writable array.
  char path[] = "/tmp/morvane-curl-out-XXXXXX";
  const int file = ::mkstemp(path);
  // On failure the child stays -1 and the file name stays empty, so Finish returns status -1 with
  // no output.
  if (file < 0) return started;
  ::close(file);
  started.outputFile = path;
  std::vector<std::string> all = {"/usr/bin/curl", "-s", "--noproxy", "*"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // mkstemp already created the file, so it is opened without O_CREAT.
  posix_spawn_file_actions_addopen(&actions, 1, path, O_WRONLY | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&started.child, all[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    started.child = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

CurlRun Finish(const Started& started, std::chrono::steady_clock::time_point deadline) {
  CurlRun run;
  if (started.child > 0) {
    int status = 0;
    int waited = 0;
    while ((waited = ::waitpid(started.child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child still running at the deadline is killed and reaped, and its status stays -1.
    if (waited == 0) {
      ::kill(started.child, SIGKILL);
      ::waitpid(started.child, &status, 0);
    } else if (WIFEXITED(status)) {
      run.status = WEXITSTATUS(status);
    }
  }
  if (!started.outputFile.empty()) {
    std::ifstream in(started.outputFile, std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ::unlink(started.outputFile.c_str());
  }
  return run;
}

}  // namespace

CurlRun RunCurl(const std::vector<std::string>& arguments, std::chrono::seconds timeout) {
  return Finish(Start(arguments), std::chrono::steady_clock::now() + timeout);
}

std::vector<CurlRun> RunCurls(const std::vector<std::vector<std::string>>& runs,
                              std::chrono::seconds timeout) {
  std::vector<Started> started;
  for (const auto& arguments : runs) started.push_back(Start(arguments));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<CurlRun> finished;
  // Later runs get only what remains of the shared deadline.
  for (const Started& each : started) finished.push_back(Finish(each, deadline));
  return finished;
}

}  // namespace morvane::test
