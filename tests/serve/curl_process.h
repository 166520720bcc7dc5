#pragma once
// A real curl for the tests: run once with arguments, its output to a file.

#include <chrono>
#include <string>
#include <vector>

namespace morvane::test {

struct CurlRun {
  int status = -1;     // curl's exit status; -1 when it did not start or took too long
  std::string output;  // what it wrote to standard output (-w, -D -, or the body)
};

// Runs /usr/bin/curl -s with arguments and waits at most timeout.
CurlRun RunCurl(const std::vector<std::string>& arguments,
                std::chrono::seconds timeout = std::chrono::seconds(120));

// Starts several curl runs at once and waits for all of them.
std::vector<CurlRun> RunCurls(const std::vector<std::vector<std::string>>& runs,
                              std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace morvane::test
