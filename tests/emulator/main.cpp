// morvane-emulator: serves the service emulator on loopback until it is ended
// (Ctrl+C or SIGTERM), for trying the window and the command line by hand.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "service_emulator.h"

namespace {

// Printed both for --help, which exits 0, and for any argument main cannot take, which exits 2;
// the shape names listed here have to match the kShapes table in SetShape.
void PrintUsage() {
  std::cout << "usage: morvane-emulator [--delay-ms N] [--notice-version V] [--fail SHAPE]...\n"
               "failure shapes: chengtong-page, chengtong-answer, lanzou-page, lanzou-frame,\n"
               "  lanzou-dom, lanzou-url, lanzou-location, baidu-page, baidu-dlink, baidu-bdclnd\n";
}

// Finds the --fail name in kShapes and switches on its flag. It returns false for an unknown name,
// which sends main to the usage text. Giving the same shape twice sets the same flag again and
// changes nothing.
bool SetShape(morvane::emulator::EmulatorOptions& options, std::string_view shape) {
  struct Shape {
    std::string_view name;
    // Pointer to a bool member of EmulatorOptions, so each table row names both the command-line
    // word and the field it sets.
    bool morvane::emulator::EmulatorOptions::*flag;
  };
  using Options = morvane::emulator::EmulatorOptions;
  static constexpr Shape kShapes[] = {
      {"chengtong-page", &Options::chengtongPageWithoutValues},
      {"chengtong-answer", &Options::chengtongAnswerWithoutDownurl},
      {"lanzou-page", &Options::lanzouPageWithoutFrame},
      {"lanzou-frame", &Options::lanzouFrameWithoutValues},
      {"lanzou-dom", &Options::lanzouAnswerWithoutDom},
      {"lanzou-url", &Options::lanzouAnswerWithoutUrl},
      {"lanzou-location", &Options::lanzouFileWithoutLocation},
      {"baidu-page", &Options::baiduPageWithoutData},
      {"baidu-dlink", &Options::baiduAnswerWithoutDlink},
      {"baidu-bdclnd", &Options::baiduSetsBdclnd},
  };
  for (const auto& known : kShapes) {
    if (known.name == shape) {
      // Shapes only turn flags on; the command line has no way to turn one off.
      options.*known.flag = true;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  morvane::emulator::EmulatorOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // Guards every option that reads argv[i + 1]; a trailing "--delay-ms" with nothing after it
    // goes to the usage branch instead of reading past argv.
    bool hasValue = i + 1 < argc;
    if (argument == "--delay-ms" && hasValue) {
      // std::atoi gives 0 for text that is not a number, so "--delay-ms x" quietly means no delay.
      options.delay = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else if (argument == "--notice-version" && hasValue) {
      options.noticeVersion = argv[++i];
    } else if (argument == "--fail" && hasValue && SetShape(options, argv[i + 1])) {
      ++i;
    } else {
      PrintUsage();
      // Every unrecognised argument, "--help" included, ends the program here before any server
      // starts; only --help counts as success.
      return argument == "--help" ? 0 : 2;
    }
  }

  // Block the ending signals before any server thread starts, so that only
  // sigwait below receives them.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGINT);
  sigaddset(&endSignals, SIGTERM);
  // Threads created after this inherit the blocked mask, so the signals stay pending for sigwait
  // instead of killing a server thread.
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

  morvane::emulator::ServiceEmulator emulator(options);
  // Without running servers there is nothing to print or wait for, so the program exits with 1.
  if (!emulator.Running()) {
    std::cerr << "morvane-emulator: the loopback servers did not start\n";
    return 1;
  }
  using morvane::emulator::BaiduToday;
  using morvane::emulator::ChengtongToday;
  using morvane::emulator::LanzouToday;
  // The command lines below are only printed, never run; this relative path makes them work as
  // pasted from the directory that holds build/.
  const std::string cli = "build/default/src/cli/morvane-cli --ignore-config";
  const std::string today = cli + " --connect-to " + emulator.ConnectToHttps() + " --cacert " +
                            emulator.CertificateFile();
  const std::string lanzou = "https://abc.lanzouw.com/";
  const std::string ctfile = "https://url86.ctfile.com/";
  const std::string baidu = "https://pan.baidu.com/s/1";
  auto share = [](std::string_view url, std::string_view code = {}) {
    std::string line = "  '" + std::string(url);
    if (!code.empty()) line += " 提取码：" + std::string(code);
    return line + "'\n";
  };
  std::cout
      << "http base:      " << emulator.HttpBase() << "\n"
      << "https base:     " << emulator.HttpsBase() << "\n"
      << "certificate:    " << emulator.CertificateFile() << "\n"
      << "lanzou host:    " << emulator.HttpsHost() << "\n"
      << "baidu host:     " << emulator.HttpHost() << "\n"
      << "notice page:    " << emulator.NoticeUrl() << "\n"
      << "\nToday's pages, under the services' own names; paste a share after\n  " << today << "\n"
      << "Lanzou:\n"
      << share(lanzou + std::string(LanzouToday::kFileKey))
      << share(lanzou + std::string(LanzouToday::kPasswordKey), LanzouToday::kPassword)
      << share(lanzou + std::string(LanzouToday::kFolderKey))
      << share(lanzou + std::string(LanzouToday::kPasswordFolderKey), LanzouToday::kFolderPassword)
      << share(lanzou + std::string(LanzouToday::kGoneKey)) << "Chengtong:\n"
      << share(ctfile + "f/" + std::string(ChengtongToday::kFileKey), ChengtongToday::kFileCode)
      << share(ctfile + "f/" + std::string(ChengtongToday::kOpenFileKey))
      << share(ctfile + "d/" + std::string(ChengtongToday::kFolderKey), ChengtongToday::kFolderCode)
      << "Baidu (links need a signed-in account: a cookies.txt line for .baidu.com\n"
      << "  holding BDUSS=" << BaiduToday::kBduss << ", given with --cookies):\n"
      << share(baidu + std::string(BaiduToday::kOpenSurl))
      << share(baidu + std::string(BaiduToday::kCodedSurl), BaiduToday::kCode)
      << "\nThe older pages, on the emulator's own address:\n"
      << "  " << cli << " -s chengtong --cacert " << emulator.CertificateFile() << " "
      << emulator.ChengtongShareUrl() << "\n"
      << "  " << cli << " -s lanzou --lanzou-host " << emulator.HttpsHost() << " --cacert "
      << emulator.CertificateFile() << " " << emulator.LanzouShareUrl() << "\n"
      << "  " << cli << " -s baidu --baidu-host " << emulator.HttpHost() << " --cacert "
      << emulator.CertificateFile() << " " << emulator.BaiduShareUrl() << "\n"
      << "\nRequests as they arrive:\n"
      << std::flush;
  // Installed only after the banner is flushed, so request lines come after "Requests as they
  // arrive:"; std::endl flushes each line as it is written.
  emulator.SetObserver([](const morvane::emulator::RecordedRequest& request) {
    std::cout << request.scheme << " " << request.method << " " << request.target << std::endl;
  });

  int received = 0;
  // Waits here until SIGINT or SIGTERM arrives; the signal number is not used, and returning
  // destroys the emulator.
  sigwait(&endSignals, &received);
  return 0;
}
