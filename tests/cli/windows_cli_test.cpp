// The Windows build's morvane-cli.exe, run under Wine against the emulator
// on Linux: today's shares of every service resolve with the same output
// and the same requests as the Linux command line, certificates are checked
// by Schannel against the CA it is given, arguments and output keep their
// Chinese, and "serve" answers a Linux curl.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "curl_process.h"
#include "service_emulator.h"
#include "support/loopback.h"

extern char** environ;

namespace morvane::cli {
namespace {

using emulator::BaiduToday;
using emulator::ChengtongToday;
using emulator::FileHost;
using emulator::LanzouToday;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of this test's own, removed at its end.
class Folder {
 public:
  Folder() {
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("windows-cli-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Starts wine with morvane-cli.exe and arguments, standard input from a
// file, output and errors into files of folder.
pid_t StartWindowsCli(const std::vector<std::string>& args, const std::filesystem::path& folder,
                      const std::string& input) {
  std::ofstream(folder / "in", std::ios::binary) << input;
  std::vector<std::string> all = {"wine", MORVANE_WINDOWS_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (folder / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (folder / "out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (folder / "err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = -1;
  if (posix_spawnp(&child, "wine", &actions, nullptr, argv.data(), environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// The exit status, or -1 when the program did not end within timeout (it is
// then killed).
int WaitFor(pid_t child, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A path as the Windows program names it.
std::string WindowsPath(const std::string& path) { return "Z:" + path; }

// What a request was, less what changes from run to run (random fractions
// and time stamps in queries and bodies).
std::string Shape(const emulator::RecordedRequest& request) {
  std::string shape = request.method + " " + request.Header("Host") + request.path;
  for (const char* name : {"User-Agent", "Referer", "Origin", "Accept-Language", "X-Requested-With",
                           "Content-Type", "Range"}) {
    if (request.HasHeader(name)) shape += "\n  " + std::string(name) + ": " + request.Header(name);
  }
  // Cookie names, not values: some values are made fresh for each run.
  std::istringstream cookies(request.Cookies());
  for (std::string item; std::getline(cookies, item, ';');) {
    item.erase(0, item.find_first_not_of(' '));
    shape += "\n  cookie " + item.substr(0, item.find('='));
  }
  return shape;
}

class WindowsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_.Running());
    ASSERT_TRUE(std::filesystem::exists(MORVANE_WINDOWS_CLI)) << MORVANE_WINDOWS_CLI;
    cookies_ = (folder_.path() / "cookies.txt").string();
    std::ofstream(cookies_) << "# Netscape HTTP Cookie File\n.baidu.com\tTRUE\t/\tFALSE\t0\tBDUSS\t"
                            << BaiduToday::kBduss << "\n";
  }

  // The options both programs get first: the emulator under the services'
  // own names, trusted through its CA (Schannel matches no IP address).
  std::vector<std::string> Common(bool windows, const std::string& caFile) const {
    return {"--ignore-config",
            "--proxy",
            "",
            "--connect-to",
            emulator_.ConnectToHttps(),
            "--cacert",
            windows ? WindowsPath(caFile) : caFile};
  }

  RunResult RunLinux(const std::vector<std::string>& args, const std::string& input = {},
                     const std::string& caFile = emulator::ServiceEmulator::CertificateFile()) {
    std::vector<std::string> all = {"morvane-cli"};
    for (const std::string& arg : Common(false, caFile)) all.push_back(arg);
    all.insert(all.end(), args.begin(), args.end());
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = RunCli(all, in, out, err, false);
    return {status, out.str(), err.str()};
  }

  RunResult RunWindows(const std::vector<std::string>& args, const std::string& input = {},
                       const std::string& caFile = emulator::ServiceEmulator::CertificateFile()) {
    std::vector<std::string> all = Common(true, caFile);
    all.insert(all.end(), args.begin(), args.end());
    const pid_t child = StartWindowsCli(all, folder_.path(), input);
    if (child < 0) return {};
    const int status = WaitFor(child, std::chrono::seconds(120));
    return {status, ReadWhole(folder_.path() / "out"), ReadWhole(folder_.path() / "err")};
  }

  // The requests in the order they came, except that a folder's links are
  // followed on the run's workers side by side: a run of requests to the
  // download host is compared as a set.
  std::vector<std::string> RequestShapes() {
    std::vector<std::string> shapes;
    for (const auto& request : emulator_.Requests()) shapes.push_back(Shape(request));
    emulator_.ClearRequests();
    const auto toDownloadHost = [](const std::string& shape) {
      return shape.starts_with("GET d.pcs.baidu.com/");
    };
    for (auto run = shapes.begin(); run != shapes.end();) {
      run = std::find_if(run, shapes.end(), toDownloadHost);
      const auto end = std::find_if_not(run, shapes.end(), toDownloadHost);
      std::sort(run, end);
      run = end;
    }
    return shapes;
  }

  Folder folder_;
  emulator::ServiceEmulator emulator_;
  std::string cookies_;
};

// Every service's share as a person pastes it, with its code and Chinese
// around it: the same lines on standard output, the same status, and the
// same requests in the same order (but for links followed side by side).
TEST_F(WindowsCli, TodaysSharesResolveAsOnLinux) {
  const std::string lanzou = "https://wwx.lanzouw.com/" + std::string(LanzouToday::kFileKey);
  const std::string lanzouCoded = "https://abc.lanzouw.com/" +
                                  std::string(LanzouToday::kPasswordKey) +
                                  " 密码:" + std::string(LanzouToday::kPassword);
  const std::string chengtong = "https://url86.ctfile.com/f/" +
                                std::string(ChengtongToday::kFileKey) +
                                " (访问密码: " + std::string(ChengtongToday::kFileCode) + ")";
  const std::string baidu = "链接：https://pan.baidu.com/s/1" +
                            std::string(BaiduToday::kCodedSurl) + " 提取码：" +
                            std::string(BaiduToday::kCode);
  const std::vector<std::vector<std::string>> cases = {
      {lanzou},
      {"--json", lanzouCoded},
      {"--list", chengtong},
      {"--json", chengtong},
      {"--list", baidu},
      {"--json", "--cookies", "<cookies>", baidu},
      {"https://pan.baidu.com/s/1NoSuchShare"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    std::vector<std::string> linuxArgs = args, windowsArgs = args;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "<cookies>") {
        linuxArgs[i] = cookies_;
        windowsArgs[i] = WindowsPath(cookies_);
      }
    }
    emulator_.ClearRequests();
    const RunResult onLinux = RunLinux(linuxArgs);
    const std::vector<std::string> linuxRequests = RequestShapes();
    const RunResult onWindows = RunWindows(windowsArgs);
    const std::vector<std::string> windowsRequests = RequestShapes();
    EXPECT_EQ(onWindows.status, onLinux.status) << onWindows.err;
    EXPECT_EQ(onWindows.out, onLinux.out);
    EXPECT_EQ(windowsRequests, linuxRequests);
    EXPECT_FALSE(linuxRequests.empty());
    // No secret in what either printed.
    EXPECT_EQ(onWindows.out.find(BaiduToday::kBduss), std::string::npos);
    EXPECT_EQ(onWindows.err.find(BaiduToday::kBduss), std::string::npos);
  }
}

// Standard input is read as UTF-8 bytes and the output goes to a pipe as
// UTF-8 bytes with "\n" line ends: a share message pasted whole resolves.
TEST_F(WindowsCli, ShareMessagesOnStandardInputKeepTheirChinese) {
  const std::string message = "应用安装包.apk\r\nhttps://abc.lanzouw.com/" +
                              std::string(LanzouToday::kPasswordKey) +
                              "\r\n密码:" + std::string(LanzouToday::kPassword) + "\r\n";
  const RunResult onLinux = RunLinux({"--list", "-"}, message);
  const RunResult onWindows = RunWindows({"--list", "-"}, message);
  ASSERT_EQ(onLinux.status, 0) << onLinux.err;
  EXPECT_EQ(onWindows.status, 0) << onWindows.err;
  EXPECT_EQ(onWindows.out, onLinux.out);
  EXPECT_EQ(onWindows.out.find('\r'), std::string::npos);
}

// Schannel checks the certificate against the CA named with --cacert: a CA
// that did not sign it stops the exchange before any request is made, with
// the status the Linux build gives; --insecure lets it through.
TEST_F(WindowsCli, CertificatesAreCheckedAgainstTheCaGiven) {
  const std::string otherCa = std::string(MORVANE_TEST_CERT_DIR) + "/other.crt";
  const std::string share = "https://wwx.lanzouw.com/" + std::string(LanzouToday::kFileKey);
  const RunResult onLinux = RunLinux({share}, {}, otherCa);
  ASSERT_NE(onLinux.status, 0);
  emulator_.ClearRequests();
  const RunResult refused = RunWindows({share}, {}, otherCa);
  EXPECT_EQ(refused.status, onLinux.status) << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("wwx.lanzouw.com"), std::string::npos) << refused.err;
  EXPECT_TRUE(emulator_.Requests().empty());

  const RunResult insecure = RunWindows({"--insecure", share}, {}, otherCa);
  EXPECT_EQ(insecure.status, 0) << insecure.err;
  EXPECT_EQ(insecure.out, RunLinux({share}).out);
}

// "serve" on Windows answers a Linux curl: the listing of a share and a
// file handed over (Lanzou) or streamed (Chengtong) byte for byte.
TEST_F(WindowsCli, ServeAnswersCurl) {
  const int port = test::FreeLoopbackPort();
  std::vector<std::string> args = Common(true, emulator::ServiceEmulator::CertificateFile());
  args.insert(args.begin(), "serve");
  args.insert(args.end(), {"--listen", "127.0.0.1:" + std::to_string(port)});
  const pid_t child = StartWindowsCli(args, folder_.path(), "");
  ASSERT_GT(child, 0);
  for (int attempt = 0; attempt < 3000 && !test::AcceptsOnLoopback(port); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(test::AcceptsOnLoopback(port)) << ReadWhole(folder_.path() / "err");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  const auto listing = test::RunCurl({base + "/list?url=" + "https%3A%2F%2Fpan.baidu.com%2Fs%2F1" +
                                      std::string(BaiduToday::kCodedSurl) +
                                      "&pwd=" + std::string(BaiduToday::kCode)});
  const auto json = nlohmann::json::parse(listing.output, nullptr, false);
  ASSERT_TRUE(json.is_object()) << listing.output;
  EXPECT_EQ(json["service"], "baidu");
  EXPECT_EQ(json["files"].size(), BaiduToday::Files(BaiduToday::kCodedSurl).size());

  const struct {
    std::string share, code, id;
    std::uint64_t size;
  } files[] = {
      {"https%3A%2F%2Fwwx.lanzouw.com%2F" + std::string(LanzouToday::kFileKey), "",
       std::string(LanzouToday::kFileKey), LanzouToday::kFileBytes},
      {"https%3A%2F%2Furl86.ctfile.com%2Ff%2F" + std::string(ChengtongToday::kFileKey),
       std::string(ChengtongToday::kFileCode), "987654321",
       ChengtongToday::File(ChengtongToday::kFileKey)->size},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.share);
    const std::string saved = (folder_.path() / "download").string();
    std::string address = base + "/d?url=" + file.share;
    if (!file.code.empty()) address += "&pwd=" + file.code;
    const auto run = test::RunCurl(
        {"-L", "--connect-to",
         std::string(LanzouToday::kFileHost) + ":443:" + emulator_.HttpsHost(), "--cacert",
         emulator::ServiceEmulator::CertificateFile(), "-o", saved, "-w", "%{http_code}", address});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "200");
    EXPECT_EQ(FileHost::Sha256(ReadWhole(saved)), FileHost::ContentSha256(file.id, 0, file.size));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_NE(ReadWhole(folder_.path() / "err").find("listening on http://127.0.0.1:"),
            std::string::npos);
}

// The version as on Linux; the help names the configuration file where
// Windows keeps it.
TEST_F(WindowsCli, HelpNamesTheWindowsConfigurationFile) {
  const RunResult version = RunWindows({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, RunLinux({"--version"}).out);
  const RunResult help = RunWindows({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Configuration file: %APPDATA%\\morvane\\config, holds options"),
            std::string::npos)
      << help.out;
  EXPECT_EQ(help.out.find("XDG_CONFIG_HOME"), std::string::npos);
}

}  // namespace
}  // namespace morvane::cli
