#pragma once
// The services as the benchmarks that run the command line see them: the
// emulator behind a front that keeps connections open, as the services'
// servers do, and a cookie file holding the emulated Baidu account, made
// once for the whole run.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "baidu_today.h"
#include "service_emulator.h"
#include "support/keep_alive_front.h"

namespace morvane::bench {

class EmulatedServices {
 public:
  EmulatedServices()
      : emulator(Options()),
        front(emulator.HttpsPort(), emulator::ServiceEmulator::CertificateFile(), KeyFile()) {
    cookieFile = (std::filesystem::temp_directory_path() /
                  ("morvane-bench-cookies-" + std::to_string(::getpid()) + ".txt"))
                     .string();
    std::ofstream(cookieFile) << ".baidu.com\tTRUE\t/\tFALSE\t2147483647\tBDUSS\t"
                              << emulator::BaiduToday::kBduss << "\n";
  }
  ~EmulatedServices() { std::filesystem::remove(cookieFile); }
  EmulatedServices(const EmulatedServices&) = delete;
  EmulatedServices& operator=(const EmulatedServices&) = delete;

  bool Running() const { return emulator.Running() && front.Running(); }

  emulator::ServiceEmulator emulator;
  test::KeepAliveFront front;
  std::string cookieFile;

 private:
  static emulator::EmulatorOptions Options() {
    emulator::EmulatorOptions options;
    options.serverThreads = 64;
    return options;
  }
  static std::string KeyFile() {
    std::string key = emulator::ServiceEmulator::CertificateFile();
    return key.replace(key.size() - 4, 4, ".key");
  }
};

// One for the whole run of a benchmark program.
inline EmulatedServices& TheServices() {
  static EmulatedServices services;
  return services;
}

}  // namespace morvane::bench
