// The hand-off forms against real downloaders: aria2c over an input file and
// through its JSON-RPC interface, and curl running the printed command lines.
// They fetch today's Chengtong folder share from the emulator's file host,
// which answers 403 unless the share's Referer and User-Agent arrive, through
// a tunnel that maps the services' host names to the emulator; hostile names
// and links go to curl against a plain loopback server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "aria2_process.h"
#include "cli/cli.h"
#include "connect_tunnel.h"
#include "handoff/handoff.h"
#include "support/raw_server.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A name and a link come from the service: the printed command must make the
// real curl take both literally, fetch only over http(s), keep an error page
// out of the file and leave a file that is already there alone.
TEST(CurlCommand, RealCurlTakesHostileNamesAndLinksLiterally) {
  if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
  std::string pattern = testing::TempDir() + "morvane-curl-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  const fs::path downloads = folder / "downloads";
  fs::create_directories(downloads);

  // Reached only if curl followed a redirect to ftp://.
  test::RawServer ftp(test::Answer("220 ready\r\n"));
  test::RawServer server([&ftp](const test::RawRequest& request) {
    const std::string line = request.RequestLine();
    const std::string target = line.substr(4, line.rfind(' ') - 4);
    if (target.starts_with("/missing")) {
      return test::RawReply{test::MakeResponse("HTTP/1.1 404 Not Found", {}, "<h1>404</h1>")};
    }
    if (target.starts_with("/hop")) {
      return test::RawReply{test::MakeResponse(
          "HTTP/1.1 302 Found", {"Location: ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/x"},
          "")};
    }
    return test::RawReply{test::MakeResponse("HTTP/1.1 200 OK", {}, "served")};
  });
  std::ofstream(downloads / "kept.txt", std::ios::binary) << "mine";

  const fs::path escaped = folder / "escaped";
  const struct {
    std::string name;
    std::string path;
    bool saved;
  } cases[] = {
      // "#1" would name the file after the braces' text: an absolute path.
      {"#1", "/{" + escaped.string() + "}", true},
      // A range would ask for every address in it.
      {"range.txt", "/item[1-3]", true},
      // The 404 page must not become the file.
      {"missing.txt", "/missing", false},
      {"ftp.txt", "/hop", false},
      {"kept.txt", "/new", true},
  };
  std::string script =
      "unset http_proxy HTTP_PROXY all_proxy ALL_PROXY\n"
      "curl() { command curl -sS --max-time 20 \"$@\"; }\n"
      "cd " +
      ShellQuote(downloads.string()) + "\n";
  for (const auto& c : cases) {
    SharedFile file;
    file.name = c.name;
    file.link = server.Url(c.path);
    script += CurlCommand(file, "") + "\necho \"status $?\"\n";
  }
  std::ofstream(folder / "download.sh", std::ios::binary) << script;
  const std::string command = "/bin/sh " + (folder / "download.sh").string() + " > " +
                              (folder / "curl.log").string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string log = ReadWholeFile(folder / "curl.log");

  std::istringstream lines(log);
  std::vector<std::string> statuses;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("status ")) statuses.push_back(line.substr(7));
  }
  ASSERT_EQ(statuses.size(), std::size(cases)) << log;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(statuses[i] == "0", cases[i].saved) << log;
    if (cases[i].name != "kept.txt") {
      EXPECT_EQ(ReadWholeFile(downloads / cases[i].name), cases[i].saved ? "served" : "");
      EXPECT_EQ(fs::exists(downloads / cases[i].name), cases[i].saved);
    }
  }
  EXPECT_FALSE(fs::exists(escaped));
  EXPECT_EQ(ReadWholeFile(downloads / "kept.txt"), "mine");
  EXPECT_EQ(ReadWholeFile(downloads / "kept.txt.1"), "served");
  int rangeRequests = 0;
  for (const test::RawRequest& request : server.Requests()) {
    if (request.RequestLine().find("/item") != std::string::npos) ++rangeRequests;
  }
  EXPECT_EQ(rangeRequests, 1);
  EXPECT_EQ(ftp.ConnectionCount(), 0);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace morvane

#if MORVANE_HAVE_EMULATOR
#include "http/transport.h"
#include "service_emulator.h"

namespace morvane::cli {
namespace {

namespace fs = std::filesystem;
using emulator::ChengtongToday;
using emulator::ChengtongTodayFile;

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

class DownloadersTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_.Running());
    ASSERT_TRUE(tunnel_.Running());
    std::string pattern = testing::TempDir() + "morvane-downloads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    pattern = testing::TempDir() + "morvane-aria2-cwd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    aria2Cwd_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
    if (!aria2Cwd_.empty()) fs::remove_all(aria2Cwd_, ignored);
  }

  // aria2 runs in a folder of its own, apart from its --dir: nothing may land
  // there.
  void ExpectNothingInAria2sWorkingDirectory() const {
    for (const auto& entry : fs::recursive_directory_iterator(aria2Cwd_)) {
      ADD_FAILURE() << "outside aria2's --dir: " << entry.path();
    }
  }

  // morvane-cli on the folder share, reaching the emulator under the
  // services' own names.
  RunResult Run(std::vector<std::string> args) {
    std::vector<std::string> all = {"morvane-cli",  "--ignore-config",
                                    "--proxy",      "",
                                    "--connect-to", emulator_.ConnectToHttps(),
                                    "--cacert",     emulator::ServiceEmulator::CertificateFile(),
                                    "-p",           std::string(ChengtongToday::kFolderCode)};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(FolderShare());
    std::istringstream in;
    std::ostringstream out, err;
    int status = RunCli(all, in, out, err);
    return {status, out.str(), err.str()};
  }

  static std::string FolderShare() {
    return "https://url86.ctfile.com/d/" + std::string(ChengtongToday::kFolderKey);
  }

  // Where a file of the folder share belongs under folder_, and what it holds.
  fs::path Expected(const ChengtongTodayFile& file) const {
    fs::path place = folder_;
    if (std::string path = SafeFolderPath(file.path); !path.empty()) place /= path;
    return place / SafeFileName(file.name);
  }
  // The SHA-256 of what the file host serves for a file: its bytes are
  // derived from its file id.
  static std::string ContentSha256Of(const ChengtongTodayFile& file) {
    const auto first = file.key.find('-');
    const auto second = file.key.find('-', first + 1);
    return emulator::FileHost::ContentSha256(file.key.substr(first + 1, second - first - 1), 0,
                                             file.size);
  }

  // True when every file of the folder share arrived whole under its name,
  // within a few seconds.
  bool EveryFileArrived() const {
    std::map<std::string, std::string> expected;
    for (const ChengtongTodayFile* file : ChengtongToday::FolderFiles()) {
      expected[file->key] = ContentSha256Of(*file);
    }
    for (int attempt = 0; attempt < 200; ++attempt) {
      bool all = true;
      for (const ChengtongTodayFile* file : ChengtongToday::FolderFiles()) {
        // A downloader may make the file at its full size before its bytes
        // arrive: only a file of the right size is read.
        std::error_code error;
        all = all && fs::file_size(Expected(*file), error) == file->size &&
              emulator::FileHost::Sha256(ReadWholeFile(Expected(*file))) == expected[file->key];
      }
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const ChengtongTodayFile* file : ChengtongToday::FolderFiles()) {
      ADD_FAILURE() << "missing or wrong: " << Expected(*file);
    }
    return false;
  }

  // The file host served every file (a large one perhaps in several
  // ranges), each to a client that sent the folder share's Referer and a
  // browser's User-Agent, all through the tunnel.
  void ExpectDownloadsWithHeaders() const {
    std::set<std::string> downloaded;
    for (const auto& request : emulator_.Requests()) {
      if (request.Header("Host") != ChengtongToday::kDownloadHost) continue;
      downloaded.insert(request.path);
      EXPECT_EQ(request.Header("Referer").rfind(FolderShare(), 0), 0u) << request.target;
      EXPECT_EQ(request.Header("User-Agent").rfind("Mozilla/5.0 (", 0), 0u);
    }
    EXPECT_EQ(downloaded.size(), ChengtongToday::FolderFiles().size());
    for (const std::string& target : tunnel_.Targets()) {
      EXPECT_EQ(target, std::string(ChengtongToday::kDownloadHost) + ":443");
    }
  }

  emulator::ServiceEmulator emulator_;
  test::ConnectTunnel tunnel_{emulator_.HttpsPort()};
  fs::path folder_;
  fs::path aria2Cwd_;
};

// Without --dir the files of sub-folders go under "aria2c -d", never under
// aria2's working directory.
TEST_F(DownloadersTest, Aria2InputFileNamesEveryFileAndSendsItsHeaders) {
  if (!test::Aria2Process::Installed()) GTEST_SKIP() << "aria2c is not installed";
  RunResult result = Run({"--format", "aria2"});
  ASSERT_EQ(result.status, 0) << result.err;
  const fs::path inputFile = folder_ / "input.aria2";
  std::ofstream(inputFile, std::ios::binary) << result.out;

  std::string log;
  const int status =
      test::Aria2Process::Run({"--input-file=" + inputFile.string(), "--dir=" + folder_.string(),
                               "--all-proxy=" + tunnel_.Url(),
                               "--ca-certificate=" + emulator::ServiceEmulator::CertificateFile(),
                               "--auto-file-renaming=false", "--max-tries=1"},
                              std::chrono::seconds(60), &log, aria2Cwd_.string());
  EXPECT_EQ(status, 0) << log;
  EXPECT_TRUE(EveryFileArrived()) << result.out;
  ExpectNothingInAria2sWorkingDirectory();
  ExpectDownloadsWithHeaders();
}

TEST_F(DownloadersTest, Aria2RpcWithoutDirKeepsFilesUnderAria2sDir) {
  if (!test::Aria2Process::Installed()) GTEST_SKIP() << "aria2c is not installed";
  test::Aria2Process aria2({"--dir=" + folder_.string(), "--all-proxy=" + tunnel_.Url(),
                            "--ca-certificate=" + emulator::ServiceEmulator::CertificateFile(),
                            "--auto-file-renaming=false", "--max-tries=1"},
                           aria2Cwd_.string());
  ASSERT_TRUE(aria2.Running());
  RunResult result = Run({"--aria2", aria2.RpcUrl()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(EveryFileArrived()) << result.out;
  ExpectNothingInAria2sWorkingDirectory();
}

TEST_F(DownloadersTest, CurlCommandLinesRunInAShell) {
  if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
  RunResult result = Run({"--format", "curl", "--dir", folder_.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  const fs::path script = folder_ / "download.sh";
  std::ofstream(script, std::ios::binary)
      << "set -e\nunset no_proxy NO_PROXY all_proxy ALL_PROXY\n"
      << "export https_proxy=" << tunnel_.Url() << "\n"
      << "export CURL_CA_BUNDLE=" << emulator::ServiceEmulator::CertificateFile() << "\n"
      << "curl() { command curl -sS \"$@\"; }\n"
      << result.out;
  const std::string command =
      "/bin/sh " + script.string() + " > " + (folder_ / "curl.log").string() + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(folder_ / "curl.log");
  EXPECT_TRUE(EveryFileArrived()) << result.out;
  ExpectDownloadsWithHeaders();
}

TEST_F(DownloadersTest, Aria2RpcTakesEveryFileWithTheSecret) {
  if (!test::Aria2Process::Installed()) GTEST_SKIP() << "aria2c is not installed";
  const std::string secret = "rpc-secret-4711";
  test::Aria2Process aria2({"--rpc-secret=" + secret, "--all-proxy=" + tunnel_.Url(),
                            "--ca-certificate=" + emulator::ServiceEmulator::CertificateFile(),
                            "--auto-file-renaming=false", "--max-tries=1"});
  ASSERT_TRUE(aria2.Running());

  // A wrong or missing secret is refused before any share is resolved.
  for (const std::string& given : {std::string("a-wrong-guess"), std::string()}) {
    emulator_.ClearRequests();
    RunResult refused = Run({"--aria2", aria2.RpcUrl(), "--aria2-secret", given});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.out.empty()) << refused.out;
    EXPECT_NE(refused.err.find(given.empty() ? "wants a secret" : "refused the secret"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find("a-wrong-guess"), std::string::npos);
    EXPECT_TRUE(emulator_.Requests().empty());
  }

  emulator_.ClearRequests();
  RunResult result =
      Run({"--aria2", aria2.RpcUrl(), "--aria2-secret", secret, "--dir", folder_.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find(secret), std::string::npos);
  EXPECT_EQ(result.err.find(secret), std::string::npos);
  // One GID per file, as aria2 writes them.
  std::istringstream gids(result.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(gids, line);) {
    EXPECT_EQ(line.size(), 16u) << line;
    EXPECT_EQ(line.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
    lines.push_back(line);
  }
  EXPECT_EQ(lines.size(), ChengtongToday::FolderFiles().size());
  ASSERT_TRUE(EveryFileArrived());
  ExpectDownloadsWithHeaders();

  // aria2 holds each download under the name and with the headers sent; the
  // last file lies in a sub-folder, which "out" carries.
  const std::string query =
      nlohmann::json{{"jsonrpc", "2.0"},
                     {"id", "t"},
                     {"method", "aria2.getOption"},
                     {"params", nlohmann::json::array({"token:" + secret, lines.back()})}}
          .dump();
  const std::string rpcUrl = aria2.RpcUrl();
  ExchangeRequest request;
  request.method = "POST";
  request.url = rpcUrl;
  request.body = ByteView(reinterpret_cast<const std::uint8_t*>(query.data()), query.size());
  const ExchangeResult answer = PerformExchange(request);
  const auto parsed = nlohmann::json::parse(answer.body.begin(), answer.body.end(), nullptr, false);
  ASSERT_TRUE(parsed.contains("result"))
      << answer.error << std::string(answer.body.begin(), answer.body.end());
  const auto& options = parsed["result"];
  const ChengtongTodayFile* last = ChengtongToday::FolderFiles().back();
  EXPECT_EQ(options["out"], fs::relative(Expected(*last), folder_).string()) << options;
  EXPECT_EQ(options["dir"], folder_.string());
  EXPECT_NE(options["header"].get<std::string>().find("Referer: " + FolderShare()),
            std::string::npos);
}

}  // namespace
}  // namespace morvane::cli

#endif  // MORVANE_HAVE_EMULATOR
