// The local link service between real clients (curl, aria2c) and the
// emulated services: files arrive byte for byte through redirects and
// streams, links that die are resolved again, broken streams continue only
// on the same file, and whatever is not the person's own request for a
// share is refused.

#include "serve/link_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "aria2_process.h"
#include "connect_tunnel.h"
#include "curl_process.h"
#include "http/cookie_file.h"
#include "http/web_session.h"
#include "service_emulator.h"
#include "services/chengtong/chengtong_pause.h"
#include "support/loopback.h"

// Lets StartServeCommand copy the parent's environment for the child it spawns.
extern char** environ;

namespace morvane::serve {
namespace {

using emulator::BaiduToday;
using emulator::ChengtongToday;
using emulator::FileHost;
using emulator::FileHostOptions;
using emulator::LanzouToday;
using test::RunCurl;

// One file of each service, with what the emulator serves for it.
struct SampleFile {
  // Compared as text in HostOf and ShareReads; any label other than lanzou or chengtong is treated
  // as Baidu.
  const char* label;
  std::string share;
  std::string code;
  std::string fileKey;  // the file= of a share of several files, or empty
  std::string id;       // the emulator's id of its bytes
  std::uint64_t size;
  bool streamed;  // its link needs header lines
};

// Tests index this list: 0 is Lanzou, 1 Chengtong, 2 Baidu. Lanzou needs no code and its id is its
// share key. Baidu's entry is the first file of the coded share, chosen by its name as the file
// key. Only Lanzou's entry is not streamed.
std::vector<SampleFile> Samples() {
  const auto baidu = BaiduToday::Files(BaiduToday::kCodedSurl);
  return {
      {"lanzou", "https://wwx.lanzouw.com/" + std::string(LanzouToday::kFileKey), "", "",
       std::string(LanzouToday::kFileKey), LanzouToday::kFileBytes, false},
      {"chengtong", "https://url86.ctfile.com/f/" + std::string(ChengtongToday::kFileKey),
       std::string(ChengtongToday::kFileCode), "", "987654321",
       ChengtongToday::File(ChengtongToday::kFileKey)->size, true},
      {"baidu", "https://pan.baidu.com/s/1" + std::string(BaiduToday::kCodedSurl),
       std::string(BaiduToday::kCode), baidu[0].name, baidu[0].fsId, baidu[0].size, true},
  };
}

// A missing file gives an empty string, which then fails the hash or content comparison rather
// than the read.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LinkServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_.Running());
    // The folder is named by process id and test name, so concurrent test processes and tests do
    // not share it; leftovers from an earlier run are removed first.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("serve-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    cookies_ = (folder_ / "cookies.txt").string();
    // Netscape cookie lines are tab-separated: domain, subdomain flag, path, secure flag, expiry
    // (0 here), name, value. Start loads this file only when withAccount is true.
    std::ofstream(cookies_) << "# Netscape HTTP Cookie File\n.baidu.com\tTRUE\t/\tFALSE\t0\tBDUSS\t"
                            << BaiduToday::kBduss << "\n";
  }

  void TearDown() override {
    if (service_) {
      // Stop makes Run return on runner_, so the join that follows can finish.
      service_->Stop();
      runner_.join();
    }
    // A test that made Chengtong refuse this process leaves no pause behind.
    ChengtongRequestPause().Reset();
    std::filesystem::remove_all(folder_);
  }

  void Start(ServeOptions options = {}, bool withAccount = true) {
    Settings settings;
    // Every outgoing connection of the service is pointed at the emulator, whose certificate is
    // trusted through caFile.
    settings.http.connectTo = {emulator_.ConnectToHttps()};
    settings.http.caFile = emulator::ServiceEmulator::CertificateFile();
    // Without the account cookie, Baidu shares fail as login-required.
    if (withAccount) settings.http.cookieFile = LoadCookieFile(cookies_).file;
    // Port 0 lets the system choose a free port, which is read back later through Port().
    options.port = 0;
    options.log = [this](const std::string& line) {
      // The callback may run on the service's threads, so log_ is guarded by logMutex_ for the
      // tests that read it.
      std::lock_guard lock(logMutex_);
      log_ += line + "\n";
    };
    service_ = std::make_unique<LinkService>(settings, options);
    std::string error;
    ASSERT_TRUE(service_->Bind(&error)) << error;
    // Run blocks until Stop, so it lives on runner_, which is joined in TearDown.
    runner_ = std::thread([this] { service_->Run(); });
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(service_->Port()); }

  std::string Address(const SampleFile& file, const std::string& extra = {}) const {
    // Share, code and file key are percent-encoded; extra is appended as given and must begin with
    // &, as in "&mode=proxy".
    std::string address = Base() + "/d?url=" + PercentEncode(file.share);
    if (!file.code.empty()) address += "&pwd=" + PercentEncode(file.code);
    if (!file.fileKey.empty()) address += "&file=" + PercentEncode(file.fileKey);
    return address + extra;
  }

  // curl as a person runs it: following the redirect to the service's own
  // host name, which leads to the emulator.
  std::vector<std::string> CurlTo(const std::string& address, const std::string& output) const {
    // -w %{http_code} makes the run's output only the final status, since the body goes to output.
    // Only Lanzou's file host is mapped to the emulator here.
    return {"-L",
            "--connect-to",
            std::string(LanzouToday::kFileHost) + ":443:" + emulator_.HttpsHost(),
            "--cacert",
            emulator::ServiceEmulator::CertificateFile(),
            "-o",
            output,
            "-w",
            "%{http_code}",
            address};
  }

  FileHost& HostOf(const SampleFile& file) {
    // Picks the emulated service's file host by label; anything that is not Lanzou or Chengtong
    // falls through to Baidu.
    if (std::string_view(file.label) == "lanzou") return emulator_.lanzouToday().fileHost();
    if (std::string_view(file.label) == "chengtong") return emulator_.chengtongToday().fileHost();
    return emulator_.baiduToday().fileHost();
  }

  // Requests that read the share itself (not its files), for counting resolves.
  int ShareReads(const SampleFile& file) {
    int reads = 0;
    // Counts over every request the emulator has recorded so far, so callers compare a count taken
    // before with one taken after.
    for (const auto& request : emulator_.Requests()) {
      const std::string host = request.Header("Host");
      if (std::string_view(file.label) == "lanzou") {
        // Each comparison adds 1 or 0; for Lanzou a read is a request for the share's own path on
        // its share host.
        reads += host == "wwx.lanzouw.com" && request.path == "/" + file.id;
      } else if (std::string_view(file.label) == "chengtong") {
        // For Chengtong, each call of /getfile.php counts as one read.
        reads += request.path == "/getfile.php";
      } else {
        // The share page is read more than once on the way to the code
        // check; the link interface once per resolve.
        reads += request.path == "/api/sharedownload";
      }
    }
    return reads;
  }

  // Declared first so that tunnel_ can take its port, and destroyed after service_, so the service
  // stops before the emulator goes away.
  emulator::ServiceEmulator emulator_;
  // A proxy into the emulator's HTTPS port, used by aria2 to reach the hosts that redirects lead
  // to.
  test::ConnectTunnel tunnel_{emulator_.HttpsPort()};
  std::unique_ptr<LinkService> service_;
  std::thread runner_;
  std::filesystem::path folder_;
  std::string cookies_;
  // Guards log_ between the log callback and the tests' reads.
  std::mutex logMutex_;
  std::string log_;
};

TEST_F(LinkServiceTest, CurlAndAria2GetEveryServicesFileByteForByte) {
  // aria2 is required outright, so a machine without it fails this test instead of skipping it.
  ASSERT_TRUE(test::Aria2Process::Installed());
  Start();
  for (const SampleFile& file : Samples()) {
    SCOPED_TRACE(file.label);
    // The reference is the hash of the whole file, from offset 0 for size bytes.
    const std::string expected = FileHost::ContentSha256(file.id, 0, file.size);
    const std::string byCurl = (folder_ / (std::string(file.label) + ".curl")).string();
    const auto run = RunCurl(CurlTo(Address(file), byCurl));
    EXPECT_EQ(run.status, 0);
    // -L follows redirects, so 200 is the last answer in the chain.
    EXPECT_EQ(run.output, "200");
    EXPECT_EQ(FileHost::Sha256(ReadWhole(byCurl)), expected);

    // Four connections, each asking for its own ranges.
    const int answersBefore = HostOf(file).FileAnswers();
    std::string aria2Log;
    // -x4 -s4 -k1M allow four connections with pieces of 1 MiB. --no-proxy keeps the link service
    // itself direct, while the other hosts go through the tunnel.
    const int status = test::Aria2Process::Run(
        {"-x4", "-s4", "-k1M", "--dir=" + folder_.string(),
         "--out=" + std::string(file.label) + ".aria2", "--all-proxy=" + tunnel_.Url(),
         "--no-proxy=127.0.0.1", "--ca-certificate=" + emulator::ServiceEmulator::CertificateFile(),
         Address(file)},
        std::chrono::seconds(120), &aria2Log);
    EXPECT_EQ(status, 0) << aria2Log;
    EXPECT_EQ(FileHost::Sha256(ReadWhole(folder_ / (std::string(file.label) + ".aria2"))),
              expected);
    EXPECT_GE(HostOf(file).FileAnswers() - answersBefore, 2) << "aria2 did not split";
  }
  // The person's account cookie went to Baidu's own hosts only.
  for (const auto& request : emulator_.Requests()) {
    // Any request that carried BDUSS must have gone to a host ending in .baidu.com.
    if (request.Cookies().find("BDUSS") != std::string::npos) {
      EXPECT_TRUE(request.Header("Host").ends_with(".baidu.com")) << request.Header("Host");
    }
  }
  // Links that need header lines were streamed; Lanzou's was handed over.
  std::lock_guard lock(logMutex_);
  // Log lines name the method, path, share and answer status. 302 means the link was handed to the
  // client, and 206 means the service answered a range itself.
  EXPECT_NE(
      log_.find("GET /d https://wwx.lanzouw.com/" + std::string(LanzouToday::kFileKey) + " -> 302"),
      std::string::npos)
      << log_;
  EXPECT_NE(log_.find("GET /d https://url86.ctfile.com/f/" + std::string(ChengtongToday::kFileKey) +
                      " -> 206"),
            std::string::npos)
      << log_;
}

TEST_F(LinkServiceTest, StreamsAnswerRangesAndHeadAsTheFileDoes) {
  Start();
  const SampleFile file = Samples()[1];
  // -I sends HEAD; the stream must announce the file's full size and its ranges without sending
  // the body.
  const auto head = RunCurl({"-I", Address(file)});
  EXPECT_NE(head.output.find("Content-Length: " + std::to_string(file.size)), std::string::npos)
      << head.output;
  EXPECT_NE(head.output.find("Accept-Ranges: bytes"), std::string::npos);
  EXPECT_NE(head.output.find("filename*=UTF-8''%E5%AE%89%E8%A3%85%E7%A8%8B%E5%BA%8F%20setup.zip"),
            std::string::npos)
      << head.output;

  // The three Range forms are bounded, open-ended and suffix. For "-300" the first byte is
  // size-300 and the count is 300, so Content-Range reads bytes (size-300)-(size-1)/size.
  const struct {
    std::string range;
    std::uint64_t first, count;
  } ranges[] = {
      {"1000-1999", 1000, 1000},
      {"14155000-", 14155000, file.size - 14155000},
      {"-300", file.size - 300, 300},
  };
  for (const auto& range : ranges) {
    const std::string output = (folder_ / "range").string();
    // -D - puts the headers on standard output, which becomes run.output, while the body goes to
    // the file.
    const auto run = RunCurl({"-r", range.range, "-D", "-", "-o", output, Address(file)});
    EXPECT_NE(run.output.find("206 Partial Content"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Content-Range: bytes " + std::to_string(range.first) + "-" +
                              std::to_string(range.first + range.count - 1) + "/" +
                              std::to_string(file.size)),
              std::string::npos)
        << run.output;
    // The saved body must equal exactly the requested slice of the file.
    EXPECT_EQ(ReadWhole(output), FileHost::Content(file.id, 0, range.first, range.count));
  }
  // A range that starts at 20000000 must be refused with 416 rather than answered.
  const auto beyond =
      RunCurl({"-r", "20000000-", "-o", "/dev/null", "-w", "%{http_code}", Address(file)});
  EXPECT_EQ(beyond.output, "416");
}

// A link past its own expiry is never handed out again, and a link its
// service refuses before the expected moment is dropped at once.
TEST_F(LinkServiceTest, DeadLinksAreResolvedAgain) {
  Start();
  for (const SampleFile& file : Samples()) {
    SCOPED_TRACE(file.label);
    // Links now expire after 2 s; the 2.5 s sleep below lets the first link lapse.
    HostOf(file).SetOptions({.linkLifetime = std::chrono::seconds(2)});
    const std::string output = (folder_ / file.label).string();
    const int readsBefore = ShareReads(file);
    // The first run goes through mode=proxy and the second through the default mode; both must
    // resolve the share anew.
    EXPECT_EQ(RunCurl(CurlTo(Address(file, "&mode=proxy"), output)).output, "200");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const auto again = RunCurl(CurlTo(Address(file), output));
    EXPECT_EQ(again.output, "200");
    EXPECT_EQ(FileHost::Sha256(ReadWhole(output)), FileHost::ContentSha256(file.id, 0, file.size));
    // Two share reads, one per request, show that the expired link was not reused.
    EXPECT_EQ(ShareReads(file) - readsBefore, 2);
    // Restores the host's default options before the next sample.
    HostOf(file).SetOptions({});
  }
}

TEST_F(LinkServiceTest, StreamCutHalfWayContinuesOnTheSameFile) {
  Start();
  for (const SampleFile& file : Samples()) {
    SCOPED_TRACE(file.label);
    // cutStreams = 1 breaks one stream partway. Proxy mode must continue it, so the whole file
    // still arrives and curl exits with 0.
    HostOf(file).SetOptions({.cutStreams = 1});
    const std::string output = (folder_ / file.label).string();
    const auto run = RunCurl(CurlTo(Address(file, "&mode=proxy"), output));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(FileHost::Sha256(ReadWhole(output)), FileHost::ContentSha256(file.id, 0, file.size));
  }
}

TEST_F(LinkServiceTest, ChangedFileIsNeverSpliced) {
  Start();
  const SampleFile file = Samples()[1];
  FileHost& host = HostOf(file);
  host.SetOptions({.cutStreams = 1});
  // The file changes while its first answer is on the way.
  emulator_.SetObserver([&host](const emulator::RecordedRequest& request) {
    if (request.path.starts_with("/downfile/") && host.FileAnswers() == 1) {
      host.SetOptions({.version = 1});
    }
  });
  const std::string output = (folder_ / "changed").string();
  const auto run = RunCurl({"-o", output, Address(file)});
  // Cleared so that later requests no longer change the version.
  emulator_.SetObserver({});
  // The service must end the transfer as incomplete instead of joining new bytes onto old ones.
  EXPECT_NE(run.status, 0) << "a transfer of two files ended as complete";
  const std::string received = ReadWhole(output);
  ASSERT_LT(received.size(), file.size);
  // What did arrive must be the original bytes from offset 0.
  EXPECT_EQ(received, FileHost::Content(file.id, 0, 0, received.size()));
}

TEST_F(LinkServiceTest, SimultaneousFirstRequestsResolveOnce) {
  Start();
  for (const SampleFile& file : Samples()) {
    SCOPED_TRACE(file.label);
    const int readsBefore = ShareReads(file);
    // Eight HEAD requests, all started before any is waited for. Without -L, Lanzou answers with
    // its 302 redirect, while streamed services answer 200.
    std::vector<std::vector<std::string>> runs(
        8, {"-o", "/dev/null", "-w", "%{http_code}", "-I", Address(file)});
    for (const auto& run : test::RunCurls(runs)) {
      EXPECT_EQ(run.output, file.streamed ? "200" : "302");
    }
    // All eight requests must share a single resolve of the share.
    EXPECT_EQ(ShareReads(file) - readsBefore, 1);
  }
}

TEST_F(LinkServiceTest, ListGivesTheJsonOfTheShareWithServeAddresses) {
  Start();
  const SampleFile baidu = Samples()[2];
  // /list answers with JSON that names the service and each file, with a serve address under
  // /d?url= for every entry.
  const auto run = RunCurl({Base() + "/list?url=" + PercentEncode(baidu.share) +
                            "&pwd=" + std::string(BaiduToday::kCode)});
  const auto json = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_TRUE(json.is_object()) << run.output;
  EXPECT_EQ(json["service"], "baidu");
  const auto files = BaiduToday::Files(BaiduToday::kCodedSurl);
  // The list must hold as many entries as the emulated share has files.
  ASSERT_EQ(json["files"].size(), files.size());
  for (const auto& entry : json["files"]) {
    const std::string serve = entry["serve"];
    EXPECT_TRUE(serve.starts_with(Base() + "/d?url=")) << serve;
  }
  // A share of several files without file= lists their addresses.
  SampleFile whole = baidu;
  whole.fileKey.clear();
  // Without file=, a share of several files answers 300 with a body that carries the serve
  // addresses; -w then appends the status after a newline.
  const auto several = RunCurl({"-w", "\n%{http_code}", Address(whole)});
  EXPECT_TRUE(several.output.ends_with("\n300")) << several.output;
  // The second entry's serve address must appear in that body.
  EXPECT_NE(several.output.find(json["files"][1]["serve"].get<std::string>()), std::string::npos);
}

TEST_F(LinkServiceTest, EveryFailureKindAnswersItsStatus) {
  // Started without the account, so the Baidu case fails as login-required.
  Start({}, false);
  // Chengtong is set to refuse with a rate limit. Lanzou shares whose path begins with /iSlider
  // meet a slider challenge.
  emulator_.chengtongToday().SetOptions({.rateLimited = true});
  emulator_.lanzouToday().SetOptions(
      {.challenge = emulator::LanzouChallengeMode::kSlider, .challengePath = "/iSlider"});
  const std::string lanzou = "https://wwx.lanzouw.com/";
  const struct {
    std::string share, code;
    int status;
    const char* kind;
  } cases[] = {
      {"https://example.com/file/1", "", 400, "unsupported"},
      {"https://www.ilanzou.com/s/abc", "", 400, "unsupported"},
      {lanzou + std::string(LanzouToday::kPasswordKey), "", 401, "password-required"},
      {lanzou + std::string(LanzouToday::kPasswordKey), "zz99", 403, "wrong-password"},
      {lanzou + std::string(LanzouToday::kGoneKey), "", 410, "gone"},
      {lanzou + std::string(LanzouToday::kUnknownKey), "", 502, "page-changed"},
      {lanzou + "iSlider01", "", 429, "challenge-failed"},
      {"https://pan.baidu.com/s/1" + std::string(BaiduToday::kCodedSurl),
       std::string(BaiduToday::kCode), 403, "login-required"},
      {"https://url86.ctfile.com/f/" + std::string(ChengtongToday::kOpenFileKey), "", 429,
       "rate-limited"},
  };
  for (const auto& c : cases) {
    std::string address = Base() + "/d?url=" + PercentEncode(c.share);
    // Unlike Address, this appends the code unencoded.
    if (!c.code.empty()) address += "&pwd=" + c.code;
    // Each case is asked twice: once plainly, with the status on the last line, and once with
    // Accept: application/json to read kind and message.
    const auto text = RunCurl({"-w", "\n%{http_code}", address});
    EXPECT_TRUE(text.output.ends_with("\n" + std::to_string(c.status))) << c.share << text.output;
    const auto json = RunCurl({"-H", "Accept: application/json", "-o", "-", address});
    const auto body = nlohmann::json::parse(json.output, nullptr, false);
    EXPECT_EQ(body.value("kind", ""), c.kind) << c.share << json.output;
    EXPECT_FALSE(body.value("message", "").empty());
  }
  // The pause Chengtong's refusal started is the client's to wait too.
  const auto paused = RunCurl({"-D", "-", "-o", "/dev/null",
                               Base() + "/d?url=" +
                                   PercentEncode("https://url86.ctfile.com/f/" +
                                                 std::string(ChengtongToday::kOpenFileKey))});
  EXPECT_NE(paused.output.find("Retry-After: "), std::string::npos) << paused.output;
  std::lock_guard lock(logMutex_);
  // The wrong code zz99 must not appear in the log.
  EXPECT_EQ(log_.find("zz99"), std::string::npos) << "a code reached the log";
}

TEST_F(LinkServiceTest, RefusesForeignHostsAndRequestsWithoutTheToken) {
  ServeOptions options;
  // With a token set, a request must carry it either as a Bearer header or as token= in the query.
  options.token = "s3cret-token";
  Start(options);
  const std::string address = Address(Samples()[0]);
  // Without -L, an admitted Lanzou request answers 302. A Host line naming another site is refused
  // with 403 even with the token, while localhost is accepted, and POST is refused with 405.
  const struct {
    std::vector<std::string> arguments;
    const char* status;
  } cases[] = {
      {{address}, "401"},
      {{"-H", "Authorization: Bearer wrong", address}, "401"},
      {{"-H", "Authorization: Bearer s3cret-token", address}, "302"},
      {{address + "&token=s3cret-token"}, "302"},
      // A page of another site that made its name point here.
      {{"-H", "Host: attacker.example:" + std::to_string(service_->Port()),
        address + "&token=s3cret-token"},
       "403"},
      {{"-H", "Host: localhost:" + std::to_string(service_->Port()),
        address + "&token=s3cret-token"},
       "302"},
      {{"-X", "POST", address + "&token=s3cret-token"}, "405"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"-o", "/dev/null", "-w", "%{http_code}"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(RunCurl(arguments).output, c.status) << c.arguments.front();
  }
  std::lock_guard lock(logMutex_);
  // The token itself must not appear in the log.
  EXPECT_EQ(log_.find("s3cret-token"), std::string::npos) << "the token reached the log";

  // Other machines' reach needs a token.
  ServeOptions open;
  // Listening on every address without a token is judged unsafe, and Bind then fails with an error
  // naming --serve-token.
  open.listenHost = "0.0.0.0";
  EXPECT_TRUE(UnsafeOptions(open));
  // Never run, so only Bind is tried.
  LinkService refused(Settings{}, open);
  std::string error;
  EXPECT_FALSE(refused.Bind(&error));
  EXPECT_NE(error.find("--serve-token"), std::string::npos);
}

// The built command line's service on port, with the messages' locale
// (empty: the environment's own); its standard error is dropped. Returns
// once the port accepts connections.
pid_t StartServeCommand(int port, const std::string& locale = {}) {
  // Found from the test binary's own path: three parent_path steps up, then src/cli/morvane-cli.
  // /proc/self/exe exists on Linux.
  const std::filesystem::path cli =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() /
      "src" / "cli" / "morvane-cli";
  std::vector<std::string> arguments = {cli.string(), "serve", "--ignore-config", "--listen",
                                        "127.0.0.1:" + std::to_string(port)};
  std::vector<std::string> environment;
  // The parent's environment is copied. When a locale is asked, each variable starting with LC_ or
  // LANG is dropped and LC_ALL is set instead.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    // LC_*, LANG and LANGUAGE would outrank or stand in for the locale asked.
    if (!locale.empty() && (variable.starts_with("LC_") || variable.starts_with("LANG"))) continue;
    environment.emplace_back(variable);
  }
  if (!locale.empty()) environment.push_back("LC_ALL=" + locale);
  // The lists point into arguments and environment, which must outlive posix_spawn.
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  };
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard error is redirected; input and output are inherited.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn returns -1, which callers reject with ASSERT_GT.
  if (spawned != 0) return -1;
  // Waits up to 500 × 10 ms, about 5 s, for the port. The child is returned even if the port never
  // accepted, and callers check again.
  for (int attempt = 0; attempt < 500 && !test::AcceptsOnLoopback(port); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return child;
}

// The command line's service ends cleanly on either ending signal.
TEST(ServeCommand, StopsCleanlyOnSigintAndSigterm) {
  for (int signal : {SIGINT, SIGTERM}) {
    // Each signal gets a fresh port and a fresh process.
    const int port = test::FreeLoopbackPort();
    const pid_t child = StartServeCommand(port);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(test::AcceptsOnLoopback(port));
    ::kill(child, signal);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A clean stop is a normal exit with status 0; being ended by the signal itself fails the
    // test.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << signal;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Checks byte by byte; UTF-8 continuation bytes lie below 0xE4, so only lead bytes of three-byte
// sequences can match.
bool HoldsChinese(std::string_view text) {
  // Lead bytes of U+4E00..U+9FFF.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto lead = static_cast<unsigned char>(c);
    return lead >= 0xE4 && lead <= 0xE9;
  });
}

// A refusal's reason is read by a person, in the service's language; its kind
// and status are what clients act on, the same in every language.
TEST(ServeCommand, RefusalsSpeakTheLocaleAndKeepTheirKinds) {
  // The share is given already percent-encoded.
  const std::string share = "url=https%3A%2F%2Fwwx.lanzouw.com%2FiAbC12dEf";
  const struct {
    const char* what;
    std::vector<std::string> arguments;  // before the address
    std::string target;                  // the address's path and query
    const char* answer;                  // status, then the kind
  } cases[] = {
      {"another method", {"-X", "POST"}, "/d?" + share, "405 unsupported"},
      {"a foreign Host line", {"-H", "Host: attacker.example"}, "/d?" + share, "403 unsupported"},
      {"no share", {}, "/d", "400 unsupported"},
      {"an unknown mode", {}, "/d?mode=fast&" + share, "400 unsupported"},
  };
  // Under C the message must hold no Chinese; under zh_CN.UTF-8 it must hold some.
  for (const std::string locale : {"C", "zh_CN.UTF-8"}) {
    SCOPED_TRACE(locale);
    const int port = test::FreeLoopbackPort();
    const pid_t child = StartServeCommand(port, locale);
    ASSERT_GT(child, 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<std::string> arguments = {"-H", "Accept: application/json", "-w",
                                            "\n%{http_code}"};
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      arguments.push_back("http://127.0.0.1:" + std::to_string(port) + c.target);
      const test::CurlRun run = RunCurl(arguments);
      // -w puts the status after the last newline, and the JSON body is everything before it.
      const std::size_t end = run.output.rfind('\n');
      ASSERT_NE(end, std::string::npos) << run.output;
      const auto body = nlohmann::json::parse(run.output.substr(0, end), nullptr, false);
      ASSERT_TRUE(body.is_object()) << run.output;
      // Compared as "status kind", for example "405 unsupported".
      EXPECT_EQ(run.output.substr(end + 1) + " " + body.value("kind", ""), c.answer);
      const std::string message = body.value("message", "");
      EXPECT_FALSE(message.empty());
      EXPECT_EQ(HoldsChinese(message), locale != "C") << message;
    }
    ::kill(child, SIGTERM);
    int status = -1;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
  }
}

}  // namespace
}  // namespace morvane::serve
