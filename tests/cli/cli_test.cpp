#include "cli/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "aria2_process.h"
#include "connect_tunnel.h"
#include "handoff/handoff.h"
#include "support/raw_server.h"

#if MORVANE_HAVE_EMULATOR
#include "service_emulator.h"
#include "services/chengtong/chengtong_pause.h"
#include "support/tinyproxy_process.h"
#endif

namespace morvane::cli {
namespace {

namespace fs = std::filesystem;

// Every run reads the configuration file under $XDG_CONFIG_HOME: the tests
// give it a folder of their own, so a developer's own file never leaks in.
const fs::path kConfigHome = [] {
  fs::path home = fs::path(testing::TempDir()) / ("morvane-cli-config-" + std::to_string(getpid()));
  fs::create_directories(home / "morvane");
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  return home;
}();
const fs::path kConfigFile = kConfigHome / "morvane" / "config";

// Writes the configuration file for one test and removes it afterwards.
struct ConfigFile {
  explicit ConfigFile(const std::string& text, fs::path path = kConfigFile) : path_(path) {
    std::ofstream(path_, std::ios::binary) << text;
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
  }
  ~ConfigFile() { fs::remove(path_); }
  fs::path path_;
};

// A fresh folder for downloads, removed with the object.
struct ScratchFolder {
  ScratchFolder() {
    std::string pattern = testing::TempDir() + "morvane-downloads-XXXXXX";
    path = mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  fs::path path;
};

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

RunResult RunCommand(std::vector<std::string> args, const std::string& input = {}) {
  args.insert(args.begin(), "morvane-cli");
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  int status = RunCli(args, in, out, err);
  return {status, out.str(), err.str()};
}

// Every sample share address routes to exactly its own service.
TEST(DetectService, RoutesSampleAddresses) {
  const struct {
    const char* url;
    std::optional<Service> service;
  } cases[] = {
      {"https://pan.baidu.com/s/1AbCdEfGhIjK", Service::kBaidu},
      {"http://pan.baidu.com/share/init?surl=AbCdEf", Service::kBaidu},
      {"https://yun.baidu.com/s/1xyz", Service::kBaidu},
      {"HTTPS://PAN.BAIDU.COM/s/1xyz", Service::kBaidu},
      {"https://url.ctfile.com/f/123-456-789", Service::kChengtong},
      {"https://ctfile.com/f/1", Service::kChengtong},
      {"http://www.400gb.com/file/123456", Service::kChengtong},
      {"https://www.ctdisk.com/file/42", Service::kChengtong},
      {"https://www.lanzoux.com/iAbc123", Service::kLanzou},
      {"https://wwa.lanzouw.com/iAbc123", Service::kLanzou},
      {"https://lanzous.com/b0f1", Service::kLanzou},
      {"www.lanzoui.com/iAbc", Service::kLanzou},
      // Look-alikes and strangers route nowhere.
      {"https://notbaidu.com/s/1", std::nullopt},
      {"https://baidu.com.evil.example/s/1", std::nullopt},
      {"https://evil.example/?u=pan.baidu.com/s/1", std::nullopt},
      {"https://example.com/lanzou", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectService(c.url), c.service) << c.url;
  }
}

TEST(RunCli, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--json"},
      {"--frobnicate", "https://pan.baidu.com/s/1"},
      {"-s", "dropbox", "https://pan.baidu.com/s/1"},
      {"https://pan.baidu.com/s/1", "--service"},
      {"--cacert"},
      {"--json=yes", "https://pan.baidu.com/s/1"},
      {"--cookies-from-browser", "opera", "https://pan.baidu.com/s/1"},
      {"--cookies-from-browser", "firefox:/no/such/profile", "https://pan.baidu.com/s/1"},
      // The link service takes no shares, an address of HOST:PORT, and
      // a token to listen beyond loopback; its options belong to it alone.
      {"serve", "https://pan.baidu.com/s/1"},
      {"serve", "--listen", "7420"},
      {"serve", "--listen", "0.0.0.0:7420"},
      {"--listen", "127.0.0.1:7420", "https://pan.baidu.com/s/1"},
  };
  for (const auto& args : cases) {
    RunResult result = RunCommand(args);
    EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
    EXPECT_TRUE(result.out.empty());
    EXPECT_NE(result.err.find("morvane-cli: "), std::string::npos);
  }
}

TEST(RunCli, HelpAndVersionPrintAndSucceed) {
  RunResult help = RunCommand({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: morvane-cli [OPTIONS] [SHARE]..."), std::string::npos);
  for (const char* option :
       {"--lanzou-host HOST[:PORT]", "--password CODE", "--batch-file FILE", "--jobs N", "--list",
        "--cookies FILE", "--cookies-from-browser BROWSER[:PROFILE]", "--connect-to", "--proxy URL",
        "--timeout SECONDS", "page-changed"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }

  RunResult version = RunCommand({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "morvane-cli 1.0\n");
}

nlohmann::json ParseLine(const std::string& line) {
  nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << line;
  return value;
}

std::vector<nlohmann::json> ParseLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(ParseLine(line));
  return lines;
}

TEST(RunCli, ShareOfNoKnownServiceIsAnErrorForThatShareOnly) {
  RunResult result = RunCommand({"--json", "https://example.com/file"});
  EXPECT_EQ(result.status, 1);
  nlohmann::json line = ParseLine(result.out);
  EXPECT_EQ(line["input"], "https://example.com/file");
  EXPECT_EQ(line["url"], "https://example.com/file");
  EXPECT_TRUE(line["service"].is_null());
  EXPECT_TRUE(line["password"].is_null());
  EXPECT_EQ(line["files"], nlohmann::json::array());
  EXPECT_EQ(line["link"], "");
  EXPECT_EQ(line["error"]["kind"], "unsupported");

  RunResult plain = RunCommand({"https://www.ilanzou.com/s/abc"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_TRUE(plain.out.empty());
  EXPECT_EQ(plain.err.rfind("morvane-cli: https://www.ilanzou.com/s/abc: ", 0), 0u) << plain.err;
  EXPECT_NE(plain.err.find("different service"), std::string::npos);
}

TEST(RunCli, DashReadsSharesFromStandardInput) {
  RunResult result = RunCommand({"--json", "-"},
                                "https://example.com/a\r\n\n# a comment\nhttps://example.com/b\n");
  EXPECT_EQ(result.status, 1);
  auto lines = ParseLines(result.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["input"], "https://example.com/a");
  EXPECT_EQ(lines[1]["input"], "https://example.com/b");
}

TEST(ReadBatch, GivesCodeLinesToTheShareAbove) {
  std::istringstream in(
      "# shares from a chat\n"
      "https://pan.baidu.com/s/1AbC\n"
      "提取码：x1y2\n"
      "\n"
      "  https://wwx.lanzouw.com/iXyz?pwd=own1\n"
      "zz99\n"
      "https://wwx.lanzouw.com/iNoCode\r\n"
      "--来自百度网盘超级会员V5的分享\n"
      "链接：https://pan.baidu.com/s/1Two 提取码：ab12\n"
      "https://example.com/not-a-share\n");
  std::vector<std::string> chatter;
  std::vector<ShareInput> shares = ReadBatch(in, &chatter);
  ASSERT_EQ(shares.size(), 5u);
  // The message's chatter is left out; a link of no known service is not.
  EXPECT_EQ(chatter, std::vector<std::string>{"--来自百度网盘超级会员V5的分享"});
  EXPECT_EQ(shares[4].text, "https://example.com/not-a-share");
  EXPECT_EQ(shares[0].text, "https://pan.baidu.com/s/1AbC");
  EXPECT_EQ(shares[0].code, "x1y2");
  EXPECT_EQ(shares[1].code, "zz99");
  EXPECT_EQ(shares[2].text, "https://wwx.lanzouw.com/iNoCode");
  EXPECT_EQ(shares[2].code, "");
  EXPECT_EQ(shares[3].text, "链接：https://pan.baidu.com/s/1Two 提取码：ab12");
}

TEST(RunCli, PasswordFillsInOnlyForSharesWithoutTheirOwn) {
  // The service is unknown to the run (an example host), so nothing goes out;
  // the codes still show in the JSON lines.
  RunResult result = RunCommand({"--json", "-p", "pppp", "-a", "-"},
                                "https://example.com/s/1 提取码：own1\n"
                                "https://example.com/s/2\n"
                                "nxt2\n"
                                "https://example.com/s/3\n");
  auto lines = ParseLines(result.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["password"], "own1");
  EXPECT_EQ(lines[1]["password"], "nxt2");
  EXPECT_EQ(lines[2]["password"], "pppp");
}

TEST(RunCli, TerminalNeverGetsControlCharacters) {
  // A pasted message can carry anything; it is echoed escaped, on one line.
  RunResult result =
      RunCommand({"https://example.com/\x1b]0;title\x07\nsecond\r\xc2\x9b"
                  "2J"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  for (char c : result.err) {
    auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7F)) << int(byte);
  }
  EXPECT_EQ(result.err.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(result.err.find("\\x1b]0;title\\x07\\nsecond\\r\\u009b2J"), std::string::npos)
      << result.err;

  RunResult json = RunCommand({"--json", "https://example.com/\x1b\x7f\xc2\x85"});
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(json.out.find('\x7f'), std::string::npos);
  EXPECT_EQ(json.out.find("\xc2\x85"), std::string::npos);
  EXPECT_EQ(ParseLine(json.out)["input"], "https://example.com/\x1b\x7f\xc2\x85");
}

// The configuration file is read before the command line, whose options win;
// --config names another file and --ignore-config reads none.
TEST(ConfigFileOfTheCli, IsReadFirstAndTheCommandLineWins) {
  const std::string share = "https://example.com/x";
  ConfigFile config(
      "# shared with the window\n--json\n--jobs 2\n--update-url http://127.0.0.1:9/\n");

  RunResult fromFile = RunCommand({share});
  EXPECT_EQ(fromFile.status, 1) << fromFile.err;
  EXPECT_EQ(ParseLine(fromFile.out)["input"], share);

  RunResult overridden = RunCommand({"--format", "url", share});
  EXPECT_TRUE(overridden.out.empty());
  EXPECT_NE(overridden.err.find("morvane-cli: " + share + ": "), std::string::npos);

  RunResult ignored = RunCommand({"--ignore-config", share});
  EXPECT_TRUE(ignored.out.empty());

  const fs::path other = kConfigHome / "other.conf";
  ConfigFile otherConfig("--format=url\n", other);
  RunResult named = RunCommand({"--config", other.string(), share});
  EXPECT_TRUE(named.out.empty()) << named.out;

  RunResult missing = RunCommand({"--config", (kConfigHome / "none").string(), share});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("cannot read the configuration file"), std::string::npos);
}

TEST(ConfigFileOfTheCli, BadLineNamesFileAndLineAndExitsWithTwo) {
  const struct {
    std::string text;
    std::string where;
  } cases[] = {
      {"--jobs 2\n\n--timeout soon\n", ":3: option --timeout"},
      {"--format aria2\nhttps://pan.baidu.com/s/1abc\n", ":2: "},
      {"--add-host dropbox=example.com\n", ":1: option --add-host"},
      {"--cacert /no/such/ca.pem\n", ":1: cannot read the file"},
      {"--cookies-from-browser chrome:/no/such/profile\n", ":1: cannot take cookies from"},
      {"--help\n", ":1: option --help belongs to one run"},
      {"--timout 20\n", ":1: unknown option --timout; did you mean --timeout?"},
      {"--timeout\xEF\xBC\x9A"
       "20\n",
       ":1: the line holds a full-width"},
      // "~/" is the home folder in a file written by hand.
      {"--cookies ~/no-such-cookies.txt\n",
       ":1: cannot read the file \"" +
           std::string(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "~") +
           "/no-such-cookies.txt\""},
  };
  for (const auto& c : cases) {
    ConfigFile config(c.text);
    RunResult result = RunCommand({"https://example.com/x"});
    EXPECT_EQ(result.status, 2) << c.text;
    EXPECT_NE(result.err.find("morvane-cli: " + kConfigFile.string() + c.where), std::string::npos)
        << result.err;
    EXPECT_TRUE(result.out.empty());
    // Help and --ignore-config still work with a broken file.
    EXPECT_EQ(RunCommand({"--help"}).status, 0);
    EXPECT_EQ(RunCommand({"--ignore-config", "https://example.com/x"}).status, 1);
  }
}

// A FIFO where a file is read would hold open() until someone writes to it;
// it is refused at once, as a folder is, with the usage status.
TEST(ConfigFileOfTheCli, FileThatIsNotRegularIsRefused) {
  ScratchFolder scratch;
  const fs::path fifo = scratch.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(kConfigFile.c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> cases = {
      {"https://example.com/x"},
      {"--config", fifo.string(), "https://example.com/x"},
      {"--ignore-config", "--cookies", fifo.string(), "https://example.com/x"},
      {"--ignore-config", "--cacert", fifo.string(), "https://example.com/x"},
      {"--ignore-config", "--cacert", scratch.path.string(), "https://example.com/x"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size() > 1 ? args[args.size() - 2] : "the configuration file");
    auto run = std::async(std::launch::async, [&] { return RunCommand(args); });
    if (run.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "blocked";
      // Let the stuck reader go.
      for (const fs::path& path : {fifo, kConfigFile}) {
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
      }
    }
    const RunResult result = run.get();
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("is not a regular file"), std::string::npos) << result.err;
  }
  fs::remove(kConfigFile);
}

TEST(ConfigFileOfTheCli, WarnsWhenOthersCanReadItsSecret) {
  ConfigFile config("--aria2-secret a-very-private-token\n");
  RunResult private_ = RunCommand({"https://example.com/x"});
  EXPECT_EQ(private_.err.find("warning"), std::string::npos) << private_.err;

  fs::permissions(kConfigFile, fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::add);
  RunResult readable = RunCommand({"https://example.com/x"});
  EXPECT_NE(readable.err.find("warning: " + kConfigFile.string() + " holds a secret"),
            std::string::npos)
      << readable.err;
  EXPECT_NE(readable.err.find("chmod 600"), std::string::npos);
  EXPECT_EQ(readable.err.find("a-very-private-token"), std::string::npos);
}

// --add-host makes a new domain a service's without a new build.
TEST(ConfigFileOfTheCli, AddedHostRoutesToItsService) {
  const std::string share = "https://dl.Example.NET/f/12345678-1-abc";
  // Nothing listens on port 9: the resolve fails fast, after routing.
  const std::vector<std::string> args = {"--json",       "--proxy",       "",   "--timeout", "5",
                                         "--connect-to", "::127.0.0.1:9", share};
  RunResult unknown = RunCommand(args);
  EXPECT_EQ(ParseLine(unknown.out)["error"]["kind"], "unsupported");

  ConfigFile config("--add-host chengtong=example.net\n");
  RunResult added = RunCommand(args);
  nlohmann::json line = ParseLine(added.out);
  EXPECT_EQ(line["service"], "chengtong");
  EXPECT_EQ(line["error"]["kind"], "network") << line;

  std::vector<std::string> onCommandLine = args;
  onCommandLine.insert(onCommandLine.begin(),
                       {"--ignore-config", "--add-host=lanzou=*.example.net"});
  EXPECT_EQ(ParseLine(RunCommand(onCommandLine).out)["service"], "lanzou");
}

TEST(RunCli, UnknownFormatAndUnreachableAria2AreRefused) {
  RunResult format = RunCommand({"--format", "wget", "https://example.com/x"});
  EXPECT_EQ(format.status, 2);
  EXPECT_NE(format.err.find("unknown format"), std::string::npos);

  // aria2 is asked before any share is resolved.
  RunResult refused = RunCommand({"--aria2", "http://127.0.0.1:9/jsonrpc", "--aria2-secret",
                                  "hidden-token", "https://example.com/x"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.out.empty());
  EXPECT_NE(refused.err.find("aria2 could not be reached at http://127.0.0.1:9/jsonrpc"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("example.com"), std::string::npos);
  EXPECT_EQ(refused.err.find("hidden-token"), std::string::npos);
}

// Neither -v nor a usage error repeats a secret: the password in aria2's
// address, a secret glued to its option or left on a line of its own.
TEST(RunCli, SecretsStayOffStandardError) {
  test::RawServer aria2(test::Answer(test::MakeResponse(
      "HTTP/1.1 200 OK", {}, R"({"jsonrpc":"2.0","id":"morvane","result":{"version":"1.36.0"}})")));
  const std::string address =
      "http://me:TOPSECRET2@127.0.0.1:" + std::to_string(aria2.Port()) + "/jsonrpc";
  RunResult verbose =
      RunCommand({"--ignore-config", "-v", "--aria2", address, "https://example.com/x"});
  EXPECT_NE(verbose.err.find("* POST http://me@127.0.0.1:"), std::string::npos) << verbose.err;
  EXPECT_EQ(verbose.err.find("SECRET2"), std::string::npos) << verbose.err;

  RunResult glued =
      RunCommand({"--ignore-config", "--aria2-secretTOPSECRET2", "https://example.com/x"});
  EXPECT_EQ(glued.status, 2);
  EXPECT_NE(glued.err.find("\"--aria2-secret=VALUE\""), std::string::npos) << glued.err;
  EXPECT_EQ(glued.err.find("SECRET2"), std::string::npos) << glued.err;

  ConfigFile config("--jobs 2\naria2-secret=TOPSECRET2\n");
  RunResult badLine = RunCommand({"https://example.com/x"});
  EXPECT_EQ(badLine.status, 2);
  EXPECT_NE(badLine.err.find(kConfigFile.string() + ":2: "), std::string::npos) << badLine.err;
  EXPECT_EQ(badLine.err.find("SECRET2"), std::string::npos) << badLine.err;
}

// Lines that cannot be kept whole are refused with a reason, never cut
// short into another share in silence.
TEST(RunCli, RefusesLinesItCannotKeepWhole) {
  const std::string longLine = "https://pan.baidu.com/s/1" + std::string(70 * 1024, 'a');
  RunResult result =
      RunCommand({"--ignore-config", "--json", "-a", "-"},
                 longLine + "\n" + std::string("https://pan.baidu.com/s/1Ab\0Cd", 30) + "\n");
  EXPECT_EQ(result.status, 1);
  std::vector<nlohmann::json> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0]["error"]["message"].get<std::string>().find("longer than 64 KiB"),
            std::string::npos);
  EXPECT_LT(lines[0]["input"].get<std::string>().size(), 100u);
  EXPECT_NE(lines[1]["error"]["message"].get<std::string>().find("NUL"), std::string::npos);
  EXPECT_TRUE(lines[1]["url"].is_null());
}

// A standard output that cannot be written is a failure, not a success.
TEST(RunCli, WriteErrorsFailTheRun) {
  struct FullDisk : std::streambuf {
    int overflow(int) override { return traits_type::eof(); }
  } full;
  std::ostream out(&full);
  std::istringstream in;
  std::ostringstream err;
  int status =
      RunCli({"morvane-cli", "--ignore-config", "--json", "https://example.com/x"}, in, out, err);
  EXPECT_NE(status, 0);
  EXPECT_NE(err.str().find("could not write"), std::string::npos) << err.str();
}

#if MORVANE_HAVE_EMULATOR

// The command line against the loopback services: the emulator's hosts stand
// in for the services' own, so the service is named with --service or found
// from the address through the options below.
class RunCliAgainstEmulator : public testing::Test {
 protected:
  std::vector<std::string> With(std::vector<std::string> args) const {
    std::vector<std::string> all = {"--lanzou-host", emulator_.HttpsHost(),  //
                                    "--baidu-host",  emulator_.HttpHost(),   //
                                    "--proxy",       "",                     //
                                    "--cacert",      emulator::ServiceEmulator::CertificateFile()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  emulator::ServiceEmulator emulator_;
};

TEST_F(RunCliAgainstEmulator, PrintsLinksInInputOrder) {
  ASSERT_TRUE(emulator_.Running());
  // Shares resolve at once; the one given first must still be printed first
  // even when the second finishes earlier.
  const std::string lanzouA = emulator_.LanzouShareUrl("iSlowFirst01");
  const std::string lanzouB = emulator_.LanzouShareUrl("iFastSecond2");
  emulator::EmulatorOptions options;
  options.delayOf = [](const emulator::RecordedRequest& request) {
    return request.target.find("iSlowFirst01") != std::string::npos ? std::chrono::milliseconds(300)
                                                                    : std::chrono::milliseconds(0);
  };
  emulator_.SetOptions(options);

  RunResult result = RunCommand(With({"-s", "lanzou", lanzouA, lanzouB}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, emulator_.Lanzou("iSlowFirst01").downloadUrl + "\n" +
                            emulator_.Lanzou("iFastSecond2").downloadUrl + "\n");
  EXPECT_TRUE(result.err.empty()) << result.err;
}

// The older flows name no file: each takes the name its link ends in, and no
// two files of a run are sent to one place.
TEST_F(RunCliAgainstEmulator, EveryFileGetsANameOfItsOwn) {
  ASSERT_TRUE(emulator_.Running());
  const std::string first = emulator_.LanzouShareUrl("iFirstApp001");
  const std::string second = emulator_.LanzouShareUrl("iSecondApp02");

  RunResult aria2 = RunCommand(With({"-s", "lanzou", "--format", "aria2", first, second}));
  EXPECT_EQ(aria2.status, 0) << aria2.err;
  EXPECT_NE(aria2.out.find("  out=app-release.apk\n"), std::string::npos) << aria2.out;
  EXPECT_NE(aria2.out.find("  out=app-release (2).apk\n"), std::string::npos) << aria2.out;

  RunResult curl = RunCommand(With({"-s", "lanzou", "--format", "curl", first, second}));
  EXPECT_NE(curl.out.find(" -o 'app-release.apk' "), std::string::npos) << curl.out;
  EXPECT_NE(curl.out.find(" -o 'app-release (2).apk' "), std::string::npos) << curl.out;

  RunResult json = RunCommand(With({"-s", "lanzou", "--json", first}));
  EXPECT_EQ(ParseLine(json.out)["files"][0]["name"], "app-release.apk");
}

TEST_F(RunCliAgainstEmulator, JsonLinesForEveryService) {
  ASSERT_TRUE(emulator_.Running());
  const std::string chengtong = emulator_.ChengtongShareUrl();
  const std::string baidu = emulator_.BaiduShareUrl();
  const std::string lanzou = emulator_.LanzouShareUrl();

  RunResult result = RunCommand(With({"--json", "-s", "chengtong", chengtong}));
  EXPECT_EQ(result.status, 0);
  nlohmann::json line = ParseLine(result.out);
  EXPECT_EQ(line["input"], chengtong);
  EXPECT_EQ(line["url"], chengtong);
  EXPECT_EQ(line["service"], "chengtong");
  EXPECT_EQ(line["link"], emulator_.Chengtong().downloadUrl);
  ASSERT_EQ(line["files"].size(), 1u);
  EXPECT_EQ(line["files"][0]["link"], emulator_.Chengtong().downloadUrl);
  EXPECT_TRUE(line["files"][0]["size"].is_null());
  EXPECT_TRUE(line["files"][0]["expires"].is_null());
  EXPECT_FALSE(line.contains("error"));

  result = RunCommand(With({"--json", "--service=baidu", baidu}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ParseLine(result.out)["link"], emulator_.Baidu().downloadUrl);

  result = RunCommand(With({"--json", "-s", "lanzou", lanzou}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ParseLine(result.out)["link"], emulator_.Lanzou().downloadUrl);
}

// Each failure is reported with its kind, and the exit status tells the kind
// when all failures share it.
TEST_F(RunCliAgainstEmulator, FailuresGiveTheirKindAndExitStatus) {
  ASSERT_TRUE(emulator_.Running());
  const std::string chengtong = emulator_.ChengtongShareUrl();
  const std::string unreachable = "http://127.0.0.1:9/f/1";
  emulator::EmulatorOptions noAddress;
  noAddress.chengtongAnswerWithoutDownurl = true;

  const struct {
    std::vector<std::string> args;
    emulator::EmulatorOptions options;
    int status;
    std::vector<std::string> kinds;
  } cases[] = {
      {{"-s", "chengtong", unreachable}, {}, 8, {"network"}},
      {{"-s", "chengtong", chengtong}, noAddress, 1, {"failed"}},
      {{"-s", "chengtong", unreachable, unreachable}, {}, 8, {"network", "network"}},
      {{"-s", "chengtong", chengtong, unreachable}, {}, 8, {"", "network"}},
      {{chengtong, "https://example.com/x"}, {}, 1, {"unsupported", "unsupported"}},
      {{"-s", "chengtong", unreachable, "https://example.com/x", "-s", "chengtong"},
       {},
       8,
       {"network", "network"}},
  };
  for (const auto& c : cases) {
    emulator_.SetOptions(c.options);
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult result = RunCommand(With(args));
    EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.args) << result.out;
    auto lines = ParseLines(result.out);
    ASSERT_EQ(lines.size(), c.kinds.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (c.kinds[i].empty()) {
        EXPECT_FALSE(lines[i].contains("error")) << lines[i];
      } else {
        EXPECT_EQ(lines[i]["error"]["kind"], c.kinds[i]) << lines[i];
        EXPECT_FALSE(lines[i]["error"]["message"].get<std::string>().empty());
      }
    }
  }
}

TEST_F(RunCliAgainstEmulator, FailedShareIsReportedAndTheRestGoOn) {
  ASSERT_TRUE(emulator_.Running());
  const std::string chengtong = emulator_.ChengtongShareUrl();
  const std::string unreachable = "http://127.0.0.1:9/f/1";

  // Standard input supplies the middle share.
  RunResult result =
      RunCommand(With({"-s", "chengtong", chengtong, "-", chengtong}), unreachable + "\n");
  EXPECT_EQ(result.status, 8);
  const std::string link = emulator_.Chengtong().downloadUrl;
  EXPECT_EQ(result.out, link + "\n" + link + "\n");
  EXPECT_EQ(result.err.rfind(
                "morvane-cli: " + unreachable + ": The share page could not be fetched: ", 0),
            0u)
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}

TEST_F(RunCliAgainstEmulator, OneBaiduResolverServesTheWholeRun) {
  ASSERT_TRUE(emulator_.Running());
  const std::string first = emulator_.BaiduShareUrl();
  const std::string second = emulator_.BaiduShareUrl("SecondShare0987654321");

  RunResult result = RunCommand(With({"-s", "baidu", first, second}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, emulator_.Baidu().downloadUrl + "\n" +
                            emulator_.Baidu("SecondShare0987654321").downloadUrl + "\n");

  // The second share's first request carries the cookies the first gathered
  // (Baidu's resolves take turns, whichever share comes first).
  auto pages = emulator_.RequestsTo("/s/");
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_TRUE(pages[0].Cookies().empty());
  EXPECT_FALSE(pages[2].Cookies().empty());
}

TEST_F(RunCliAgainstEmulator, VerboseDescribesEachExchange) {
  ASSERT_TRUE(emulator_.Running());
  const std::string chengtong = emulator_.ChengtongShareUrl();
  RunResult result = RunCommand(With({"-v", "-s", "chengtong", chengtong}));
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("* GET " + chengtong + " -> 200 (sent "), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("/get_file_url.php?uid="), std::string::npos);
}

// A cookie file adds to each request exactly the cookies whose domain and path
// match it; the older flows' own cookie lines stay as they were.
TEST_F(RunCliAgainstEmulator, CookieFileSendsOnlyMatchingCookies) {
  ASSERT_TRUE(emulator_.Running());
  const std::string cookieFile = testing::TempDir() + "/cli_cookies.txt";
  {
    std::ofstream file(cookieFile);
    file << "# Netscape HTTP Cookie File\n"
         << "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tlocal-value\n"
         << "127.0.0.1\tFALSE\t/elsewhere\tFALSE\t0\tpathonly\tnot-here\n"
         << ".pan.baidu.com\tTRUE\t/\tFALSE\t0\tBDUSS\tsecret-account-value\n";
  }
  const std::string chengtong = emulator_.ChengtongShareUrl();
  RunResult result =
      RunCommand(With({"-v", "--cookies", cookieFile, "-s", "chengtong", chengtong}));
  EXPECT_EQ(result.status, 0) << result.err;
  auto requests = emulator_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.HeaderCount("Cookie"), 1) << request.target;
    EXPECT_EQ(request.Cookies(), "session=local-value") << request.target;
  }
  // No cookie value is ever printed.
  EXPECT_EQ(result.err.find("local-value"), std::string::npos);
  EXPECT_EQ(result.out.find("local-value"), std::string::npos);

  RunResult missing = RunCommand(With({"--cookies", "/no/such/cookies.txt", chengtong}));
  EXPECT_EQ(missing.status, 2);

  // A file beyond 16 MiB is refused before any request, in one sentence.
  const std::string hugeFile = testing::TempDir() + "/cli_huge_cookies.txt";
  {
    std::ofstream file(hugeFile);
    const std::string line = "127.0.0.1\tFALSE\t/\tFALSE\t0\tname\t" + std::string(200, 'v') + "\n";
    for (std::size_t written = 0; written <= (std::size_t{16} << 20); written += line.size()) {
      file << line;
    }
  }
  emulator_.ClearRequests();
  RunResult huge = RunCommand(With({"--cookies", hugeFile, chengtong}));
  std::filesystem::remove(hugeFile);
  EXPECT_EQ(huge.status, 2);
  EXPECT_NE(huge.err.find("larger than 16 MiB"), std::string::npos) << huge.err;
  EXPECT_TRUE(emulator_.Requests().empty());
}

// Without --proxy the usual environment variables choose the proxy, as in
// curl; --proxy "" connects directly whatever they say.
TEST_F(RunCliAgainstEmulator, ProxyFromTheEnvironmentOrTheOption) {
  if (!test::TinyproxyProcess::Installed()) {
    GTEST_SKIP() << test::TinyproxyProcess::kProgram << " is not installed";
  }
  ASSERT_TRUE(emulator_.Running());
  test::TinyproxyProcess proxy("user", "pass");
  ASSERT_TRUE(proxy.Running());
  const std::string proxyUrl = "http://user:pass@" + proxy.Address();
  const std::string chengtong =
      emulator_.ChengtongShareUrl(emulator::ServiceEmulator::kChengtongShareId, /*https=*/false);
  const std::vector<std::string> common = {"--cacert", emulator::ServiceEmulator::CertificateFile(),
                                           "-s", "chengtong", chengtong};
  auto throughProxy = [this] {
    auto requests = emulator_.Requests();
    bool all = !requests.empty();
    for (const auto& request : requests) {
      all = all && request.Header("Via").find("tinyproxy") != std::string::npos;
    }
    return all;
  };
  struct Environment {
    Environment(const std::string& proxyUrl) {
      for (const char* name : {"no_proxy", "NO_PROXY"}) unsetenv(name);
      setenv("http_proxy", proxyUrl.c_str(), 1);
    }
    ~Environment() { unsetenv("http_proxy"); }
  };

  {
    Environment environment(proxyUrl);
    RunResult viaEnvironment = RunCommand(common);
    EXPECT_EQ(viaEnvironment.status, 0) << viaEnvironment.err;
    EXPECT_TRUE(throughProxy());

    emulator_.ClearRequests();
    std::vector<std::string> direct = {"--proxy", ""};
    direct.insert(direct.end(), common.begin(), common.end());
    RunResult directResult = RunCommand(direct);
    EXPECT_EQ(directResult.status, 0) << directResult.err;
    auto requests = emulator_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) EXPECT_FALSE(request.HasHeader("Via"));
  }

  emulator_.ClearRequests();
  std::vector<std::string> named = {"--proxy", proxyUrl};
  named.insert(named.end(), common.begin(), common.end());
  RunResult viaOption = RunCommand(named);
  EXPECT_EQ(viaOption.status, 0) << viaOption.err;
  EXPECT_TRUE(throughProxy());
}

TEST_F(RunCliAgainstEmulator, TimeOutEndsASilentExchange) {
  ASSERT_TRUE(emulator_.Running());
  emulator::EmulatorOptions slow;
  slow.delay = std::chrono::milliseconds(2000);
  emulator_.SetOptions(slow);
  const auto start = std::chrono::steady_clock::now();
  RunResult result = RunCommand(
      With({"--json", "--timeout", "0.3", "-s", "chengtong", emulator_.ChengtongShareUrl()}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
  EXPECT_EQ(result.status, 8);
  nlohmann::json line = ParseLine(result.out);
  EXPECT_EQ(line["error"]["kind"], "network");
  EXPECT_NE(line["error"]["message"].get<std::string>().find("300 ms"), std::string::npos) << line;
}

// A batch runs on a bounded pool: never more shares at once than --jobs, and
// the output keeps the input's order.
TEST_F(RunCliAgainstEmulator, JobsBoundTheSharesResolvedAtOnce) {
  ASSERT_TRUE(emulator_.Running());
  std::atomic<int> inFlight{0};
  std::atomic<int> most{0};
  emulator::EmulatorOptions options;
  options.delayOf = [&](const emulator::RecordedRequest& request) {
    if (request.path.starts_with("/file/") && request.path.size() > 6) {
      int now = ++inFlight;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      --inFlight;
    }
    return std::chrono::milliseconds(0);
  };
  emulator_.SetOptions(options);
  std::string batch;
  std::string expected;
  for (int i = 0; i < 12; ++i) {
    const std::string id = "share-" + std::to_string(i);
    batch += emulator_.ChengtongShareUrl(id) + "\n";
    expected += emulator_.Chengtong(id).downloadUrl + "\n";
  }
  RunResult result = RunCommand(With({"-j", "3", "-s", "chengtong", "-a", "-"}), batch);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, expected);
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 2);
}

TEST_F(RunCliAgainstEmulator, ListNamesFilesWithoutAskingForLinks) {
  ASSERT_TRUE(emulator_.Running());
  RunResult result =
      RunCommand(With({"--list", "--json", "-s", "chengtong", emulator_.ChengtongShareUrl()}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(emulator_.RequestsTo("/get_file_url.php").empty());
  nlohmann::json line = ParseLine(result.out);
  ASSERT_EQ(line["files"].size(), 1u);
  EXPECT_TRUE(line["files"][0]["link"].is_null());
}

// Today's Chengtong under its real host names, mapped to the emulator with
// --connect-to: files, folders, codes and every failure with its exit status.
TEST_F(RunCliAgainstEmulator, TodaysChengtongThroughConnectTo) {
  ASSERT_TRUE(emulator_.Running());
  using emulator::ChengtongToday;
  const std::vector<std::string> common = {"--json",
                                           "--proxy",
                                           "",
                                           "--connect-to",
                                           emulator_.ConnectToHttps(),
                                           "--cacert",
                                           emulator::ServiceEmulator::CertificateFile()};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), common.begin(), common.end());
    return RunCommand(args);
  };
  const std::string file = "https://url86.ctfile.com/f/" + std::string(ChengtongToday::kFileKey);

  RunResult result = run({file + "?p=" + std::string(ChengtongToday::kFileCode)});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  nlohmann::json line = ParseLine(result.out);
  EXPECT_EQ(line["service"], "chengtong");
  EXPECT_EQ(line["password"], ChengtongToday::kFileCode);
  ASSERT_EQ(line["files"].size(), 1u);
  const auto* expected = ChengtongToday::File(ChengtongToday::kFileKey);
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(line["files"][0]["name"], expected->name);
  EXPECT_EQ(line["files"][0]["size"], expected->size);
  EXPECT_EQ(line["link"], ChengtongToday::DownloadUrl(ChengtongToday::kFileKey));
  EXPECT_EQ(line["files"][0]["headers"]["Referer"],
            file + "?p=" + std::string(ChengtongToday::kFileCode));
  EXPECT_TRUE(line["files"][0]["headers"].contains("User-Agent"));
  bool sawShareHost = false, sawInterfaceHost = false;
  for (const auto& request : emulator_.Requests()) {
    sawShareHost = sawShareHost || request.Header("Host") == "url86.ctfile.com";
    sawInterfaceHost = sawInterfaceHost || request.Header("Host") == "webapi.ctfile.com";
  }
  EXPECT_TRUE(sawShareHost);
  EXPECT_TRUE(sawInterfaceHost);

  // A folder: every file, with its path inside the share.
  const std::string folder =
      "https://url86.ctfile.com/d/" + std::string(ChengtongToday::kFolderKey);
  result = run({"-p", std::string(ChengtongToday::kFolderCode), folder});
  EXPECT_EQ(result.status, 0) << result.err;
  line = ParseLine(result.out);
  EXPECT_EQ(line["files"].size(), ChengtongToday::FolderFiles().size());
  bool anyPath = false;
  for (const auto& entry : line["files"]) anyPath = anyPath || entry["path"].is_string();
  EXPECT_TRUE(anyPath);

  const struct {
    std::string share;
    int status;
    const char* kind;
  } failures[] = {
      {file, 3, "password-required"},
      {file + "?p=0000", 3, "wrong-password"},
      {"https://url86.ctfile.com/f/1-2-3", 4, "gone"},
  };
  for (const auto& failure : failures) {
    result = run({failure.share});
    EXPECT_EQ(result.status, failure.status) << failure.share << result.out;
    EXPECT_EQ(ParseLine(result.out)["error"]["kind"], failure.kind) << failure.share;
  }

  emulator::ChengtongTodayOptions limited;
  limited.rateLimited = true;
  emulator_.chengtongToday().SetOptions(limited);
  result = run({file + "?p=" + std::string(ChengtongToday::kFileCode)});
  ChengtongRequestPause().Reset();
  emulator_.chengtongToday().SetOptions({});
  EXPECT_EQ(result.status, 6);
  EXPECT_EQ(ParseLine(result.out)["error"]["kind"], "rate-limited");
}

// The hand-off forms carry each file's name and header lines; json is the
// --json line.
TEST_F(RunCliAgainstEmulator, FormatsCarryNamesAndHeaders) {
  ASSERT_TRUE(emulator_.Running());
  using emulator::ChengtongToday;
  const std::string share = "https://url86.ctfile.com/f/" + std::string(ChengtongToday::kFileKey) +
                            "?p=" + std::string(ChengtongToday::kFileCode);
  const std::string link = ChengtongToday::DownloadUrl(ChengtongToday::kFileKey);
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--connect-to", emulator_.ConnectToHttps(), share});
    return RunCommand(With(args));
  };

  RunResult aria2 = run({"--format", "aria2"});
  EXPECT_EQ(aria2.status, 0) << aria2.err;
  EXPECT_EQ(aria2.out.rfind(link + "\n  out=安装程序 setup.zip\n  header=", 0), 0u) << aria2.out;
  EXPECT_NE(aria2.out.find("\n  header=User-Agent: Mozilla/5.0 ("), std::string::npos);
  EXPECT_NE(aria2.out.find("\n  header=Referer: " + share + "\n"), std::string::npos) << aria2.out;
  EXPECT_EQ(aria2.out.find("dir="), std::string::npos);

  RunResult curl = run({"--format=curl", "--dir", "/srv/下载"});
  EXPECT_EQ(curl.status, 0) << curl.err;
  EXPECT_EQ(curl.out.rfind("curl --globoff --proto =http,https --proto-redir =http,https --fail "
                           "--no-clobber -L --create-dirs -o '/srv/下载/安装程序 setup.zip' -H '",
                           0),
            0u)
      << curl.out;
  EXPECT_NE(curl.out.find(" -H 'Referer: " + share + "' "), std::string::npos) << curl.out;
  EXPECT_NE(curl.out.find(" -H 'User-Agent: Mozilla/5.0 ("), std::string::npos);
  EXPECT_TRUE(curl.out.ends_with("' '" + link + "'\n")) << curl.out;

  EXPECT_EQ(run({"--format", "json"}).out, run({"--json"}).out);
  EXPECT_EQ(run({"--format", "url"}).out, link + "\n");
}

#endif  // MORVANE_HAVE_EMULATOR

}  // namespace
}  // namespace morvane::cli
