// How many connections the exchanges of a resolve open, counted by a relay in
// front of the servers: today's flows keep one connection per host for all
// exchanges of a resolve and resume TLS sessions where a new connection is
// needed; the legacy fetchers keep one connection per exchange and share
// nothing, unless a jar lends them one of its connections.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/cookie_file.h"
#include "http/fetch_request_object.h"
#include "http/fetch_winhttp.h"
#include "http/fetch_wininet.h"
#include "http/transport.h"
#include "http/web_session.h"
#include "resolve/share_resolver.h"
#include "service_emulator.h"
#include "share/bounded_work.h"
#include "share/share_message.h"
#include "support/delay_proxy.h"
#include "support/http_server.h"
#include "support/keep_alive_front.h"

namespace morvane::test {
namespace {

using emulator::BaiduToday;
using emulator::ChengtongToday;
using emulator::LanzouToday;
using emulator::ServiceEmulator;

// A TLS server answering "ok" to anything; with closeEach it closes every
// connection after one answer, as some servers do.
HttpServer::Routes OkRoutes(bool closeEach) {
  return [closeEach](httplib::Server& server) {
    if (closeEach) server.set_keep_alive_max_count(1);
    auto ok = [](const httplib::Request&, httplib::Response& response) {
      response.set_content("ok", "text/plain");
    };
    server.Get(".*", ok);
    server.Post(".*", ok);
  };
}

HttpSettings Through(const DelayProxy& proxy) {
  HttpSettings settings;
  settings.connectTo = {proxy.ConnectTo()};
  settings.caFile = CertificateFile("localhost");
  return settings;
}

std::vector<bool> ResumedFlags(const DelayProxy& proxy) {
  std::vector<bool> flags;
  for (const RelayedConnection& connection : proxy.Connections()) {
    flags.push_back(connection.tlsResumed);
  }
  return flags;
}

// The exchanges of one session, and of sessions sharing its jar (one after
// the other or on another thread), go out on one connection per host.
TEST(ConnectionReuseTest, SessionsOfOneJarKeepOneConnectionPerHost) {
  HttpServer server(OkRoutes(false), "localhost");
  DelayProxy proxy(server.Port(), {});
  const HttpSettings settings = Through(proxy);
  auto jar = std::make_shared<CookieJar>();
  WebSession session(settings, jar);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(session.Get("https://url86.ctfile.com/f/" + std::to_string(i), {}).body, "ok");
  }
  EXPECT_EQ(session.Post("https://url86.ctfile.com/form", "a=1", {}).body, "ok");
  EXPECT_EQ(session.Get("https://webapi.ctfile.com/getfile.php", {}).body, "ok");
  WebSession later(settings, jar);
  EXPECT_EQ(later.Get("https://webapi.ctfile.com/get_down_url.php", {}).body, "ok");
  std::thread([&] {
    WebSession elsewhere(settings, jar);
    EXPECT_EQ(elsewhere.Get("https://url86.ctfile.com/other", {}).body, "ok");
  }).join();

  EXPECT_EQ(proxy.ConnectionsTo("url86.ctfile.com"), 1u);
  EXPECT_EQ(proxy.ConnectionsTo("webapi.ctfile.com"), 1u);
  EXPECT_EQ(proxy.Connections().size(), 2u);

  // Another resolve's jar shares neither connections nor TLS sessions.
  WebSession stranger(settings);
  EXPECT_EQ(stranger.Get("https://url86.ctfile.com/f/0", {}).body, "ok");
  EXPECT_EQ(proxy.ConnectionsTo("url86.ctfile.com"), 2u);
  EXPECT_EQ(ResumedFlags(proxy), (std::vector<bool>{false, false, false}));
}

// The resolves of one run share open connections and nothing else: a
// cookie share A's host set goes with A's next request, never with share
// B's, though B's request goes out on the very connection A's used.
TEST(ConnectionReuseTest, RunSharesConnectionsButNeverCookies) {
  std::mutex mutex;
  std::vector<std::string> cookiesSent;  // per request, in order
  HttpServer server(
      [&](httplib::Server& routes) {
        routes.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
          {
            std::lock_guard lock(mutex);
            cookiesSent.push_back(request.get_header_value("Cookie"));
          }
          if (request.path == "/set") response.set_header("Set-Cookie", "secret=of-a; Path=/");
          response.set_content("ok", "text/plain");
        });
      },
      "localhost");
  DelayProxy proxy(server.Port(), {});
  HttpSettings settings = Through(proxy);
  settings.connections = std::make_shared<ConnectionCaches>();

  WebSession shareA(settings);
  EXPECT_EQ(shareA.Get("https://wwx.lanzouw.com/set", {}).body, "ok");
  EXPECT_EQ(shareA.Get("https://wwx.lanzouw.com/again", {}).body, "ok");
  WebSession shareB(settings);
  EXPECT_EQ(shareB.Get("https://wwx.lanzouw.com/check", {}).body, "ok");
  // B on another thread, as a batch's worker, with A's connection idle.
  std::thread([&] {
    WebSession shareC(settings);
    EXPECT_EQ(shareC.Get("https://wwx.lanzouw.com/check", {}).body, "ok");
  }).join();

  EXPECT_EQ(cookiesSent, (std::vector<std::string>{"", "secret=of-a", "", ""}));
  EXPECT_EQ(proxy.Connections().size(), 1u);
  EXPECT_EQ(shareB.jar().ValueFor("https://wwx.lanzouw.com/", "secret"), "");
}

// Where the server closes every connection, each new one resumes the TLS
// session of the jar: in one session, and in other sessions of the jar on
// other threads. (They run one after the other: a server may take each of
// its tickets once only, so two handshakes racing with one ticket would
// leave the count to chance.)
TEST(ConnectionReuseTest, NewConnectionsResumeTheJarsTlsSession) {
  HttpServer server(OkRoutes(true), "localhost");
  DelayProxy proxy(server.Port(), {});
  const HttpSettings settings = Through(proxy);
  auto jar = std::make_shared<CookieJar>();
  WebSession session(settings, jar);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(session.Get("https://wwx.lanzouw.com/i" + std::to_string(i), {}).body, "ok");
  }
  EXPECT_EQ(ResumedFlags(proxy), (std::vector<bool>{false, true, true}));

  for (int i = 0; i < 3; ++i) {
    std::thread([&settings, &jar] {
      WebSession elsewhere(settings, jar);
      for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(elsewhere.Get("https://wwx.lanzouw.com/fn?x", {}).body, "ok");
      }
    }).join();
  }
  EXPECT_EQ(ResumedFlags(proxy),
            (std::vector<bool>{false, true, true, true, true, true, true, true, true}));
}

// The legacy fetchers keep their shape: each exchange on a connection of its
// own, closed after it, and no TLS session carried to the next one.
TEST(ConnectionReuseTest, LegacyFetchersOpenAConnectionPerExchange) {
  HttpServer server(OkRoutes(false), "localhost");
  const std::string url = "https://www.lanzoux.com/fn?abc";
  struct Fetcher {
    const char* name;
    std::function<void(const HttpSettings&)> fetch;
  };
  const Fetcher fetchers[] = {
      {"RequestObject",
       [&](const HttpSettings& settings) { FetchWithRequestObject(url, {.settings = &settings}); }},
      {"WinHttp",
       [&](const HttpSettings& settings) { FetchWithWinHttp(url, {.settings = &settings}); }},
      {"WinInet",
       [&](const HttpSettings& settings) { FetchWithWinInet(url, {.settings = &settings}); }},
  };
  for (const Fetcher& fetcher : fetchers) {
    SCOPED_TRACE(fetcher.name);
    DelayProxy proxy(server.Port(), {});
    const HttpSettings settings = Through(proxy);
    for (int i = 0; i < 3; ++i) fetcher.fetch(settings);
    EXPECT_EQ(proxy.ConnectionsTo("www.lanzoux.com"), 3u);
    EXPECT_EQ(ResumedFlags(proxy), (std::vector<bool>{false, false, false}));
  }
}

// The emulated services behind a front that keeps connections open, as
// the services' servers do, and a relay counting connections in front.
class ConnectionReuseServicesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_.Running());
    ASSERT_TRUE(front_.Running());
  }

  ServiceEmulator emulator_;
  KeepAliveFront front_{emulator_.HttpsPort(), ServiceEmulator::CertificateFile(),
                        MORVANE_TEST_CERT_DIR "/localhost.key"};
};

// A legacy fetcher's exchange on a connection the jar lends goes out byte for
// byte as on a connection of its own; the jar's next exchange to the host
// takes that connection, and none of the cookies the answer set.
TEST_F(ConnectionReuseServicesTest, LentConnectionCarriesALegacyFetchUnchanged) {
  // Baidu's share page sets cookies (BAIDUID, PANWEB).
  const std::string url = "https://pan.baidu.com/s/1" + std::string(BaiduToday::kOpenSurl);
  struct Fetcher {
    const char* name;
    std::function<void(const HttpSettings&, RequestObject*)> fetch;
  };
  const Fetcher fetchers[] = {
      {"RequestObject",
       [&](const HttpSettings& settings, RequestObject* connections) {
         Text headers = "User-Agent: legacy";
         FetchWithRequestObject(
             url, {.extraHeaders = &headers, .requestObject = connections, .settings = &settings});
       }},
      {"WinHttp",
       [&](const HttpSettings& settings, RequestObject* connections) {
         Text cookies = "kept=1";
         FetchWithWinHttp(url, {.cookies = &cookies,
                                .noRedirect = true,
                                .settings = &settings,
                                .requestObject = connections});
       }},
  };
  for (const Fetcher& fetcher : fetchers) {
    SCOPED_TRACE(fetcher.name);
    DelayProxy proxy(front_.Port(), {});
    const HttpSettings settings = Through(proxy);
    emulator_.ClearRequests();
    fetcher.fetch(settings, nullptr);
    auto jar = std::make_shared<CookieJar>();
    {
      CookieJar::LentConnections lent = jar->LendConnections(url);
      fetcher.fetch(settings, &lent.connections());
    }
    EXPECT_EQ(jar->ValueFor(url, "BAIDUID"), "");
    WebSession session(settings, jar);
    EXPECT_EQ(session.Get(url, {"User-Agent: today"}).status, 200);

    const auto requests = emulator_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].target, requests[0].target);
    EXPECT_EQ(requests[1].headerLines, requests[0].headerLines);
    EXPECT_EQ(requests[2].Cookies(), "");
    // The fetch alone, then the lent one and the jar's exchange on one.
    EXPECT_EQ(proxy.ConnectionsTo("pan.baidu.com"), 2u);
    EXPECT_EQ(proxy.Connections().size(), 2u);
  }
}

// Today's flows against the emulator. Every resolve first fetches the share
// page as the legacy flow does (Baidu in two visits, the second led on to the
// code page), on a connection of the jar today's flow goes on with: the whole
// resolve keeps one connection per host.
TEST_F(ConnectionReuseServicesTest, TodaysFlowsKeepOneConnectionPerHost) {
  ServiceEmulator& emulator = emulator_;
  const std::filesystem::path cookies =
      std::filesystem::temp_directory_path() /
      ("connection-reuse-cookies-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(cookies) << ".baidu.com\tTRUE\t/\tFALSE\t2147483647\tBDUSS\t" << BaiduToday::kBduss
                         << "\n";

  struct Case {
    std::string input;
    std::vector<std::pair<std::string, std::size_t>> connections;  // per host
  };
  const Case cases[] = {
      {"https://url86.ctfile.com/f/" + std::string(ChengtongToday::kFileKey) +
           "?p=" + std::string(ChengtongToday::kFileCode),
       {{"url86.ctfile.com", 1}, {"webapi.ctfile.com", 1}}},
      {"https://wwx.lanzouw.com/" + std::string(LanzouToday::kFileKey),
       {{"wwx.lanzouw.com", 1}, {std::string(LanzouToday::kDownloadHost), 1}}},
      {"https://pan.baidu.com/s/1" + std::string(BaiduToday::kCodedSurl) + " 提取码：" +
           std::string(BaiduToday::kCode),
       {{"pan.baidu.com", 1}, {"d.pcs.baidu.com", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    DelayProxy proxy(front_.Port(), {});
    Settings settings;
    settings.http.connectTo = {proxy.ConnectTo()};
    settings.http.caFile = ServiceEmulator::CertificateFile();
    settings.http.cookieFile = LoadCookieFile(cookies.string()).file;
    ShareResolver resolver(settings);
    const ReadRequest read = MakeShareRequest(c.input);
    ASSERT_FALSE(read.failure);
    emulator.ClearRequests();
    const Resolution resolution = resolver.Resolve(read.request);
    ASSERT_TRUE(resolution.Succeeded()) << resolution.FirstFailure()->message;
    for (const SharedFile& file : resolution.files) EXPECT_FALSE(file.link.empty());
    std::size_t expected = 0;
    for (const auto& [host, count] : c.connections) {
      EXPECT_EQ(proxy.ConnectionsTo(host), count) << host;
      expected += count;
    }
    EXPECT_EQ(proxy.Connections().size(), expected);
    EXPECT_GT(emulator.Requests().size(), expected);
  }
  std::filesystem::remove(cookies);
}

// A batch of shares on a few workers: the shares share their connections, so
// each host sees at most one connection per worker instead of one per share.
TEST_F(ConnectionReuseServicesTest, BatchOpensAConnectionPerHostAndWorker) {
  constexpr std::size_t kShares = 12;
  constexpr std::size_t kWorkers = 3;
  DelayProxy proxy(front_.Port(), std::chrono::milliseconds(5));
  Settings settings;
  settings.http.connectTo = {proxy.ConnectTo()};
  settings.http.caFile = ServiceEmulator::CertificateFile();
  ShareResolver resolver(settings);
  std::vector<Resolution> resolutions(kShares);
  {
    WorkerPool workers(kWorkers);
    workers.ForEach(kShares, [&](std::size_t i) {
      const std::string url = "https://wwx.lanzouw.com/iBatch" + std::to_string(100 + i);
      resolutions[i] = resolver.Resolve({url, url, Service::kLanzou, ""}, {.workers = &workers});
    });
  }
  for (const Resolution& resolution : resolutions) {
    ASSERT_TRUE(resolution.Succeeded()) << resolution.FirstFailure()->message;
  }
  // The workers and the thread that handed the shares over.
  const std::size_t threads = kWorkers + 1;
  EXPECT_LE(proxy.ConnectionsTo("wwx.lanzouw.com"), threads);
  EXPECT_LE(proxy.ConnectionsTo(LanzouToday::kDownloadHost), threads);
  EXPECT_EQ(proxy.Connections().size(), proxy.ConnectionsTo("wwx.lanzouw.com") +
                                            proxy.ConnectionsTo(LanzouToday::kDownloadHost));
  // Each share alone would have opened one to each host.
  EXPECT_GT(emulator_.Requests().size(), 2 * kShares);
}

}  // namespace
}  // namespace morvane::test
