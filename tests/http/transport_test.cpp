/*
 * Checks the exchange layer end to end against local servers: RawServer records each raw request
 * it gets and answers with scripted bytes, while HttpServer serves routes over TLS with a
 * certificate for a given name. Each test builds an ExchangeRequest, runs it through
 * PerformExchange or a reused RequestObject, and compares the ExchangeResult's stage, status,
 * header block, body and error with what the server recorded. HttpSettings go in by pointer and
 * carry what a whole resolve shares: trusted authority, verification switch, name mappings, a
 * loaded cookie file, a deadline and an observer called after each exchange. Cookies come from a
 * caller's lines, a per-exchange cookie engine or a shared CookieJar.
 */
#include "http/transport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http/cookie_file.h"
#include "http/web_session.h"
#include "support/http_server.h"
#include "support/raw_server.h"
#include "support/tinyproxy_process.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::AsBytes;
using test::AsString;
using test::HttpServer;
using test::MakeResponse;
using test::RawReply;
using test::RawRequest;
using test::RawServer;

// Builds a 200 answer whose extra header list is empty, so the body goes out with only what
// MakeResponse adds itself.
std::string OkResponse(std::string_view body = "hello") {
  return MakeResponse("HTTP/1.1 200 OK", {}, body);
}

// One parametrized case: the method and body to send, the request line the server must see, and
// the header lines it must see after Host.
struct MethodCase {
  const char* method;
  std::string body;
  const char* requestLine;
  // Expected header lines after Host, in order.
  std::vector<std::string> lines;
};

// Lets googletest name a failing parameter by its method and body, so a failure says which case it
// was.
void PrintTo(const MethodCase& c, std::ostream* out) { *out << c.method << " body=" << c.body; }

// Empty fixture; it exists only so TEST_P can read each MethodCase through GetParam.
class TransportMethods : public testing::TestWithParam<MethodCase> {};

// The request carries the given lines in their order and nothing of libcurl's
// own (no Accept, User-Agent, Expect or form Content-Type).
TEST_P(TransportMethods, SendsExactlyTheGivenLines) {
  const MethodCase& c = GetParam();
  RawServer server(Answer(OkResponse()));
  // The path carries a query so the test also proves the request line keeps "/p?q=1" unchanged.
  std::string url = server.Url("/p?q=1");
  ExchangeRequest request{.method = c.method, .url = url};
  // The lower-case "x-lower" name shows that header names go out with the caller's casing, not a
  // normalized one.
  request.headerLines = {"X-First: 1", "Referer: http://a/", "x-lower: 2"};
  request.body = AsBytes(c.body);
  ExchangeResult result = PerformExchange(request);

  // Later checks read the server's record, which only means something once the exchange has
  // finished; on failure the error text is printed.
  ASSERT_EQ(result.stage, ExchangeStage::kDone) << result.error;
  ASSERT_EQ(server.Requests().size(), 1u);
  RawRequest seen = server.Requests()[0];
  EXPECT_EQ(seen.RequestLine(), c.requestLine);
  std::vector<std::string> lines = seen.HeaderLines();
  ASSERT_FALSE(lines.empty());
  // Host always comes first and carries the server's port; it is erased next so the expected lists
  // stay independent of the port.
  EXPECT_EQ(lines[0], "Host: 127.0.0.1:" + std::to_string(server.Port()));
  lines.erase(lines.begin());
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(seen.body, c.body);
}

// The POST with an empty body still gets "Content-Length: 0", while GET and HEAD without a body
// get no length line at all; any length line follows the caller's lines.
INSTANTIATE_TEST_SUITE_P(
    Methods, TransportMethods,
    testing::Values(
        MethodCase{
            "GET", "", "GET /p?q=1 HTTP/1.1", {"X-First: 1", "Referer: http://a/", "x-lower: 2"}},
        MethodCase{
            "HEAD", "", "HEAD /p?q=1 HTTP/1.1", {"X-First: 1", "Referer: http://a/", "x-lower: 2"}},
        MethodCase{"POST",
                   "a=1&b=2",
                   "POST /p?q=1 HTTP/1.1",
                   {"X-First: 1", "Referer: http://a/", "x-lower: 2", "Content-Length: 7"}},
        MethodCase{"POST",
                   "",
                   "POST /p?q=1 HTTP/1.1",
                   {"X-First: 1", "Referer: http://a/", "x-lower: 2", "Content-Length: 0"}},
        MethodCase{"PUT",
                   "x",
                   "PUT /p?q=1 HTTP/1.1",
                   {"X-First: 1", "Referer: http://a/", "x-lower: 2", "Content-Length: 1"}},
        // A body on a GET goes out as given.
        MethodCase{"GET",
                   "z=9",
                   "GET /p?q=1 HTTP/1.1",
                   {"X-First: 1", "Referer: http://a/", "x-lower: 2", "Content-Length: 3"}}));

// Checks which lines the agent text and the user and password produce, and where they land among
// the caller's lines.
TEST(Transport, AgentAndCredentialLines) {
  struct Case {
    std::string agent;
    std::vector<std::string> lines;
    std::string user, password;
    std::vector<std::string> expected;
  };
  // The third case has no agent, so no User-Agent line is sent; the credentials line comes before
  // the caller's Accept line.
  const Case cases[] = {
      {"Agent/1", {}, "", "", {"User-Agent: Agent/1"}},
      // A User-Agent line of the caller's wins over the agent text.
      {"Agent/1", {"user-agent: Mine"}, "", "", {"user-agent: Mine"}},
      {"",
       {"Accept: text/html"},
       "user",
       "pass",
       {"Authorization: Basic dXNlcjpwYXNz", "Accept: text/html"}},
  };
  // A fresh server for each case, so Requests().at(0) is always this case's own request.
  for (const Case& c : cases) {
    RawServer server(Answer(OkResponse()));
    std::string url = server.Url();
    ExchangeRequest request{.url = url,
                            .headerLines = c.lines,
                            .agent = c.agent,
                            .user = c.user,
                            .password = c.password};
    ASSERT_EQ(PerformExchange(request).stage, ExchangeStage::kDone);
    std::vector<std::string> lines = server.Requests().at(0).HeaderLines();
    // Drops Host, which depends on the port, before comparing.
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.expected) << c.agent;
  }
}

TEST(Transport, LineBreaksInsideValuesNeverAddLines) {
  RawServer server(Answer(OkResponse()));
  std::string url = server.Url();
  // A line break inside the agent text must not start a new header line.
  ExchangeRequest request{.url = url, .agent = "Agent\r\nX-Agent-Smuggled: 1"};
  // CR LF, bare LF and bare CR are all tried; the last line starts with a break and so has nothing
  // before it.
  request.headerLines = {"Cookie: a=1\r\nX-Smuggled: 1", "X-Lf: v\nX-Lf-Smuggled: 1",
                         "X-Cr: v\rX-Cr-Smuggled: 1", "\r\nX-Leading: 1"};
  ASSERT_EQ(PerformExchange(request).stage, ExchangeStage::kDone);
  std::vector<std::string> lines = server.Requests().at(0).HeaderLines();
  lines.erase(lines.begin());
  // Only the text before the first break of each value survives, and the line with nothing before
  // its break is gone entirely.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"User-Agent: Agent", "Cookie: a=1", "X-Lf: v", "X-Cr: v"}));
}

TEST(Transport, KeepsOnlyTheFinalResponseBlockWithCrLfLineEnds) {
  // An interim 100 answer first, then bare LF line ends.
  RawServer server(
      Answer("HTTP/1.1 100 Continue\r\n\r\n"
             "HTTP/1.1 404 Not Found\nX-One: 1\nContent-Length: 4\nConnection: close\n\nmiss"));
  // The request is a braced temporary; only the url is set, so every other field keeps its
  // default.
  ExchangeResult result = PerformExchange({.url = server.Url()});
  ASSERT_EQ(result.stage, ExchangeStage::kDone) << result.error;
  // The status is the final block's 404, not the interim 100.
  EXPECT_EQ(result.status, 404);
  // The interim block is dropped, each bare LF becomes CR LF, and the block ends after the last
  // header line without the blank line.
  EXPECT_EQ(result.headerBlock,
            "HTTP/1.1 404 Not Found\r\nX-One: 1\r\nContent-Length: 4\r\nConnection: close\r\n");
  EXPECT_EQ(AsString(result.body), "miss");
}

// /start redirects to /next, setting a cookie; /next answers with what it got.
RawServer::Handler RedirectingHandler() {
  // The trailing space in the prefix matches the path /start exactly and nothing longer.
  return [](const RawRequest& request) {
    if (request.RequestLine().starts_with("GET /start ")) {
      return RawReply{MakeResponse("HTTP/1.1 302 Found",
                                   {"Location: /next", "Set-Cookie: hop=1; Path=/"}, "moved")};
    }
    // The answer reports how many Cookie lines came in a header, and echoes the first one, or
    // "none", as its body.
    std::vector<std::string> cookies = request.HeaderValues("Cookie");
    std::string seen = cookies.empty() ? "none" : cookies[0];
    return RawReply{MakeResponse("HTTP/1.1 200 OK",
                                 {"X-Seen-Cookie-Lines: " + std::to_string(cookies.size())}, seen)};
  };
}

TEST(Transport, RedirectsFollowedOrNot) {
  RawServer server(RedirectingHandler());
  // Redirects are followed by default, so the result is /next's 200.
  ExchangeResult followed = PerformExchange({.url = server.Url("/start")});
  ASSERT_EQ(followed.stage, ExchangeStage::kDone);
  EXPECT_EQ(followed.status, 200);
  EXPECT_TRUE(followed.headerBlock.starts_with("HTTP/1.1 200 OK\r\n"));
  // No trace of the 302 block is left in the result's header block.
  EXPECT_EQ(followed.headerBlock.find("302"), std::string::npos);
  EXPECT_EQ(AsString(followed.body), "none");  // no cookie engine, no cookie

  // With following off, the 302 itself is the result, with its Location line and its body.
  ExchangeResult stopped = PerformExchange({.url = server.Url("/start"), .followRedirects = false});
  ASSERT_EQ(stopped.stage, ExchangeStage::kDone);
  EXPECT_EQ(stopped.status, 302);
  EXPECT_NE(stopped.headerBlock.find("Location: /next\r\n"), std::string::npos);
  EXPECT_EQ(AsString(stopped.body), "moved");
}

TEST(Transport, CookieEngineCarriesRedirectCookiesInOneLine) {
  RawServer server(RedirectingHandler());
  std::string url = server.Url("/start");
  // With the engine on, the hop=1 cookie set by the 302 goes out on the request to /next.
  ExchangeRequest request{.url = url, .cookieEngine = true};
  request.headerLines = {"Cookie: mine=2"};
  ExchangeResult result = PerformExchange(request);
  ASSERT_EQ(result.stage, ExchangeStage::kDone) << result.error;
  // The engine's cookie comes first and the caller's cookie after it, joined into one value.
  EXPECT_EQ(AsString(result.body), "hop=1; mine=2");
  // One Cookie line, not one from the engine and another from the caller.
  EXPECT_NE(result.headerBlock.find("X-Seen-Cookie-Lines: 1\r\n"), std::string::npos);
}

// Cookies handed over with a request belong to the host it starts at: a
// redirect to another server (here another port) never carries them, nor the
// request's credentials, and they go out again when the chain comes back.
// Cookies servers set still pass by the cookie engine's own rules, which
// scope them by host name, not port.
TEST(Transport, GivenCookiesStayWithTheHostTheExchangeStartsAt) {
  // Each server's handler needs the other's URL, which exists only once both are running, so both
  // are captured by reference and set before any exchange.
  std::string homeUrl;
  std::string awayUrl;
  // The away server sends the chain back to home's /back and sets a cookie of its own.
  RawServer away([&homeUrl](const RawRequest&) {
    return RawReply{MakeResponse("HTTP/1.1 302 Found",
                                 {"Location: " + homeUrl + "back", "Set-Cookie: theirs=1; Path=/"},
                                 "")};
  });
  // Only the POST to /start is redirected away; every other request, including /back, gets the
  // final answer.
  RawServer home([&awayUrl](const RawRequest& request) {
    if (request.RequestLine().starts_with("POST /start ")) {
      return RawReply{MakeResponse("HTTP/1.1 302 Found", {"Location: " + awayUrl}, "")};
    }
    return RawReply{OkResponse("home again")};
  });
  homeUrl = home.Url();
  awayUrl = away.Url("/away");
  // The same chain runs twice: once with the exchange's own cookie engine and once with a shared
  // jar.
  for (bool withJar : {false, true}) {
    SCOPED_TRACE(withJar ? "shared jar" : "exchange's own engine");
    // A fresh jar for each pass, so the second pass starts with no cookies from the first.
    CookieJar jar;
    const std::string start = home.Url("/start");
    ExchangeRequest request{.method = "POST",
                            .url = start,
                            .body = AsBytes("form=1"),
                            .user = "me",
                            .password = "secret",
                            .cookieEngine = !withJar,
                            .cookieJar = withJar ? &jar : nullptr};
    request.headerLines = {"Cookie: mine=2", "Authorization: Bearer token", "X-Kept: 1"};
    ExchangeResult result = PerformExchange(request);
    ASSERT_EQ(result.stage, ExchangeStage::kDone) << result.error;
    EXPECT_EQ(AsString(result.body), "home again");
    EXPECT_EQ(result.finalUrl, home.Url("/back"));

    std::vector<RawRequest> atHome = home.Requests();
    std::vector<RawRequest> atAway = away.Requests();
    // Servers persist across both passes, so each pass adds two requests at home (/start and
    // /back) and one away: two and one, then four and two.
    ASSERT_EQ(atHome.size(), withJar ? 4u : 2u);
    ASSERT_EQ(atAway.size(), withJar ? 2u : 1u);
    // The second-to-last request at home is this pass's /start request.
    const RawRequest& first = atHome[atHome.size() - 2];
    const RawRequest& back = atHome.back();
    const RawRequest& elsewhere = atAway.back();
    EXPECT_EQ(first.HeaderValues("Cookie"), std::vector<std::string>{"mine=2"});
    EXPECT_EQ(first.body, "form=1");
    // The form became a GET on the 302, as libcurl itself turns it.
    EXPECT_TRUE(elsewhere.RequestLine().starts_with("GET /away ")) << elsewhere.RequestLine();
    EXPECT_TRUE(elsewhere.HeaderValues("Cookie").empty());
    EXPECT_TRUE(elsewhere.HeaderValues("Authorization").empty());
    // Lines other than Cookie and Authorization still go on to the other server.
    EXPECT_EQ(elsewhere.HeaderValues("X-Kept"), std::vector<std::string>{"1"});
    EXPECT_EQ(elsewhere.body, "");
    EXPECT_EQ(back.HeaderValues("Cookie"), std::vector<std::string>{"theirs=1; mine=2"});
    // A line of the caller's replaces libcurl's own credentials line.
    EXPECT_EQ(back.HeaderValues("Authorization"), std::vector<std::string>{"Bearer token"});
  }
}

TEST(Transport, ReusedObjectSharesConnectionsButNoCookies) {
  RawServer server([](const RawRequest& request) {
    std::string cookie = request.HeaderValues("Cookie").empty() ? "none" : "some";
    // kKeepOpen leaves the connection open after the answer, so the next request can reuse it.
    return RawReply{"HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\nContent-Length: 4\r\n\r\n" + cookie,
                    RawReply::Then::kKeepOpen};
  });
  // One object serves both requests, so it holds the connection between them.
  RequestObject requestObject;
  ExchangeResult first = requestObject.Perform({.url = server.Url("/1"), .cookieEngine = true});
  ExchangeResult second = requestObject.Perform({.url = server.Url("/2"), .cookieEngine = true});
  EXPECT_EQ(AsString(first.body), "none");
  // The second request carries no cookie even though the first set s=1 with the engine on: each
  // Perform starts without the last one's cookies.
  EXPECT_EQ(AsString(second.body), "none");
  EXPECT_EQ(server.Requests().size(), 2u);
  // Both requests went over one connection.
  EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(Transport, StopsAfterTwentyRedirects) {
  // Every answer redirects to the same path again, so the chain never ends.
  RawServer server(Answer(MakeResponse("HTTP/1.1 302 Found", {"Location: /again"}, "")));
  ExchangeResult result = PerformExchange({.url = server.Url("/again")});
  // Running out of hops counts as a failure at the response stage, with no status.
  EXPECT_EQ(result.stage, ExchangeStage::kResponse);
  EXPECT_EQ(result.status, 0);
  // Twenty-one requests in all: the first plus twenty hops, after which the exchange stops.
  EXPECT_EQ(server.Requests().size(), 21u);  // the first request and twenty hops
}

TEST(Transport, FailureStages) {
  // The answer announces ten body bytes but carries only four.
  RawServer halfBody(Answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"));
  // kHang sends nothing and holds the connection, so only a timeout can end the wait.
  RawServer silent([](const RawRequest&) { return RawReply{"", RawReply::Then::kHang}; });
  RawServer stalling([](const RawRequest&) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", RawReply::Then::kHang};
  });
  // A 5000-byte body against the 1000-byte cap set below, so the body is cut at exactly 1000.
  RawServer large(Answer(OkResponse(std::string(5000, 'x'))));
  // A redirect to a scheme other than http or https fails at the response stage with status 0.
  RawServer badRedirect(Answer(MakeResponse("HTTP/1.1 302 Found", {"Location: ftp://x/"}, "")));
  // The port of a server that has already stopped, used to get a refused connection.
  int closedPort = 0;
  {
    // The server lives only inside this block, so its port is free once the block ends.
    RawServer closed(Answer(""));
    closedPort = closed.Port();
  }
  struct Case {
    std::string name;
    std::string url;
    ExchangeStage stage;
    std::string body;
    long status;
  };
  const Case cases[] = {
      {"not a url", "http//nowhere", ExchangeStage::kAddress, "", 0},
      {"other scheme", "ftp://127.0.0.1/", ExchangeStage::kAddress, "", 0},
      {"refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/", ExchangeStage::kConnect,
       "", 0},
      {"unknown host", "http://nowhere.invalid/", ExchangeStage::kConnect, "", 0},
      {"half a body", halfBody.Url(), ExchangeStage::kBody, "half", 200},
      {"never answers", silent.Url(), ExchangeStage::kResponse, "", 0},
      {"stalls in the body", stalling.Url(), ExchangeStage::kBody, "abc", 200},
      {"body too large", large.Url(), ExchangeStage::kBody, std::string(1000, 'x'), 200},
      {"redirect to another scheme", badRedirect.Url(), ExchangeStage::kResponse, "", 0},
  };
  for (const Case& c : cases) {
    // Short timeouts keep each hanging case to about a second; the cap of 1000 bytes is what ends
    // the large case.
    ExchangeRequest request{
        .url = c.url, .connectTimeout = 2s, .idleTimeout = 1s, .maxBodyBytes = 1000};
    ExchangeResult result = PerformExchange(request);
    EXPECT_EQ(result.stage, c.stage) << c.name << ": " << result.error;
    // Failures after the headers keep what arrived: the partial body and the 200 status.
    EXPECT_EQ(AsString(result.body), c.body) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    // Every failure, at any stage, comes with an error text.
    EXPECT_FALSE(result.error.empty()) << c.name;
  }
}

TEST(Transport, CollectsTheBodyAsTextWhenAsked) {
  RawServer server(Answer(OkResponse(std::string(5000, 'x'))));
  // With bodyAsText set, the bytes land in bodyText and body stays empty.
  ExchangeResult whole = PerformExchange({.url = server.Url(), .bodyAsText = true});
  EXPECT_EQ(whole.stage, ExchangeStage::kDone);
  EXPECT_EQ(whole.bodyText, std::string(5000, 'x'));
  EXPECT_TRUE(whole.body.empty());
  ExchangeResult capped =
      PerformExchange({.url = server.Url(), .maxBodyBytes = 1000, .bodyAsText = true});
  // The same cap applies to text: 1000 characters kept, stage kBody.
  EXPECT_EQ(capped.stage, ExchangeStage::kBody);
  EXPECT_EQ(capped.bodyText, std::string(1000, 'x'));
}

TEST(Transport, TotalBoundEndsATricklingServer) {
  RawServer server([](const RawRequest&) {
    // Two of the hundred announced bytes, then silence with the connection held.
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab", RawReply::Then::kHang};
  });
  ExchangeResult result =
      PerformExchange({.url = server.Url(), .idleTimeout = 10s, .totalTimeout = 500ms});
  EXPECT_EQ(result.stage, ExchangeStage::kBody);
  EXPECT_EQ(AsString(result.body), "ab");
}

TEST(Transport, IgnoresProxyVariablesOfTheEnvironment) {
  RawServer server(Answer(OkResponse("direct")));
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    // Every usual proxy variable points at a local proxy address; if any of them were honoured,
    // the answer would not come from the server.
    setenv(name, "http://127.0.0.1:9", 1);
  }
  ExchangeResult result = PerformExchange({.url = server.Url()});
  // The variables are cleared right after the exchange so later tests in the process do not
  // inherit them.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  EXPECT_EQ(result.stage, ExchangeStage::kDone) << result.error;
  EXPECT_EQ(AsString(result.body), "direct");
}

TEST(Transport, ReportsEveryExchangeToTheObserver) {
  RawServer server(Answer(OkResponse("12345")));
  std::vector<ExchangeSummary> seen;
  // The observer is called once per exchange, whether or not it succeeds.
  HttpSettings settings{.onExchange = [&seen](const ExchangeSummary& s) { seen.push_back(s); }};
  PerformExchange(
      {.method = "POST", .url = server.Url("/a"), .body = AsBytes("abc"), .settings = &settings});
  // A URL that cannot be parsed still produces a report, with status 0 and an error.
  PerformExchange({.url = "bad", .settings = &settings});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].url, server.Url("/a"));
  EXPECT_EQ(seen[0].status, 200);
  // bytesSent counts the three body bytes and bytesReceived the five body bytes, not the header
  // lines.
  EXPECT_EQ(seen[0].bytesSent, 3u);
  EXPECT_EQ(seen[0].bytesReceived, 5u);
  EXPECT_EQ(seen[0].error, "");
  EXPECT_EQ(seen[1].status, 0);
  EXPECT_FALSE(seen[1].error.empty());
}

TEST(Transport, VerifiesCertificates) {
  // The same route serves both servers, so only their certificates differ.
  auto routes = [](httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("secure", "text/plain");
    });
  };
  // One server presents a certificate for localhost, the other for another name, so the second
  // never matches the host in its URL.
  HttpServer localhost(routes, "localhost");
  HttpServer otherName(routes, "other");
  struct Case {
    std::string name;
    // A reference member; both servers outlive the cases array.
    const HttpServer& server;
    HttpSettings settings;
    bool passes;
  };
  const Case cases[] = {
      {"unknown authority", localhost, {}, false},
      {"authority added", localhost, {.caFile = test::CertificateFile("localhost")}, true},
      {"verification off", localhost, {.insecure = true}, true},
      {"name mismatch despite the authority",
       otherName,
       {.caFile = test::CertificateFile("other")},
       false},
      {"name mismatch, verification off", otherName, {.insecure = true}, true},
  };
  for (const Case& c : cases) {
    ExchangeResult result = PerformExchange({.url = c.server.Url(), .settings = &c.settings});
    // A case passes exactly when the exchange reaches kDone.
    EXPECT_EQ(result.stage == ExchangeStage::kDone, c.passes) << c.name << ": " << result.error;
    EXPECT_EQ(AsString(result.body), c.passes ? "secure" : "") << c.name;
    if (!c.passes) {
      // A certificate is rejected while connecting, so no body arrives.
      EXPECT_EQ(result.stage, ExchangeStage::kConnect) << c.name;
    }
  }
}

TEST(Transport, GoesThroughAnAuthenticatingProxy) {
  // Without the tinyproxy program the test is skipped rather than failed.
  if (!test::TinyproxyProcess::Installed()) {
    GTEST_SKIP() << test::TinyproxyProcess::kProgram << " is not installed";
  }
  // A proxy that demands the user and password given here.
  test::TinyproxyProcess proxy("user", "pass");
  ASSERT_TRUE(proxy.Running());
  auto routes = [](httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("behind", "text/plain");
    });
  };
  HttpServer plain(routes);
  HttpServer secure(routes, "localhost");
  HttpSettings trustTestCa{.caFile = test::CertificateFile("localhost")};
  struct Case {
    std::string name;
    const HttpServer& server;
    std::string user, password;
    ExchangeStage stage;
    long status;
  };
  // Over http the proxy forwards the request and the result carries a status; over https a refused
  // CONNECT means no tunnel, so the failure is at connect with status 0.
  const Case cases[] = {
      {"http, right credentials", plain, "user", "pass", ExchangeStage::kDone, 200},
      {"http, wrong credentials", plain, "user", "wrong", ExchangeStage::kDone, 401},
      {"http, no credentials", plain, "", "", ExchangeStage::kDone, 407},
      {"https, right credentials", secure, "user", "pass", ExchangeStage::kDone, 200},
      {"https, wrong credentials", secure, "user", "wrong", ExchangeStage::kConnect, 0},
      {"https, no credentials", secure, "", "", ExchangeStage::kConnect, 0},
  };
  for (const Case& c : cases) {
    ExchangeResult result = PerformExchange({.url = c.server.Url(),
                                             .proxy = proxy.Address(),
                                             .proxyUser = c.user,
                                             .proxyPassword = c.password,
                                             .settings = &trustTestCa});
    EXPECT_EQ(result.stage, c.stage) << c.name << ": " << result.error;
    EXPECT_EQ(result.status, c.status) << c.name;
    if (c.status == 200) {
      // Only the server's block: nothing of the proxy's answer to CONNECT.
      EXPECT_TRUE(result.headerBlock.starts_with("HTTP/1.1 200 OK\r\n")) << c.name;
      // Past the first character no second "HTTP/" appears, so the header block holds only one
      // status line.
      EXPECT_EQ(result.headerBlock.find("HTTP/", 1), std::string::npos) << c.name;
      EXPECT_EQ(AsString(result.body), "behind") << c.name;
    }
  }
}

// The settings' own ways to reach a server: a name mapped to another address,
// the cookies of a cookies.txt that match, a deadline for a whole resolve,
// and redirects kept on https.
TEST(TransportSettings, ConnectToKeepsTheNameAndReachesTheMappedAddress) {
  RawServer server([](const RawRequest& request) {
    // The server answers with the Host value it received, which lets the test see which name went
    // out.
    return RawReply{OkResponse(request.HeaderValues("Host").at(0))};
  });
  const std::string port = std::to_string(server.Port());
  // The mapping sends connections for that name and port to the local server's address and port.
  HttpSettings settings{.connectTo = {"pan.example.invalid:80:127.0.0.1:" + port}};
  ExchangeResult result =
      PerformExchange({.url = "http://pan.example.invalid/s/1", .settings = &settings});
  ASSERT_EQ(result.stage, ExchangeStage::kDone) << result.error;
  // The request reached the local server yet still named the original host.
  EXPECT_EQ(AsString(result.body), "pan.example.invalid");
}

TEST(TransportSettings, CookieFileAddsOnlyMatchingCookies) {
  RawServer server([](const RawRequest& request) {
    auto cookies = request.HeaderValues("Cookie");
    return RawReply{OkResponse(cookies.empty() ? "none" : cookies.front())};
  });
  const std::string path = ::testing::TempDir() + "/transport_cookies.txt";
  {
    std::ofstream file(path);
    // Three cookies: one matching host and path, one for another path, one for another domain;
    // only the first applies to /page.
    file << "127.0.0.1\tFALSE\t/\tFALSE\t0\tmine\t1\n"
         << "127.0.0.1\tFALSE\t/other\tFALSE\t0\telsewhere\t2\n"
         << ".example.com\tTRUE\t/\tFALSE\t0\tforeign\t3\n";
  }
  // The file is loaded once and its cookies are handed to the settings.
  HttpSettings settings{.cookieFile = LoadCookieFile(path).file};
  const std::string url = server.Url("/page");
  ExchangeRequest request{.url = url, .settings = &settings};
  request.headerLines = {"Cookie: given=0"};
  ExchangeResult result = PerformExchange(request);
  ASSERT_EQ(result.stage, ExchangeStage::kDone) << result.error;
  // The file's matching cookie comes first and the caller's cookie after it, in one line (checked
  // next).
  EXPECT_EQ(AsString(result.body), "mine=1; given=0");
  EXPECT_EQ(server.Requests().at(0).HeaderValues("Cookie").size(), 1u);
}

// A large cookie file is read once, before any exchange: each exchange then
// starts at once and keeps the deadline of its resolve, and each hop of a
// redirect carries the file's cookies of its own host only.
TEST(TransportSettings, LargeCookieFileKeepsTheDeadlineAndEachHopsCookies) {
  RawServer target([](const RawRequest& request) {
    auto cookies = request.HeaderValues("Cookie");
    return RawReply{OkResponse(cookies.empty() ? "none" : cookies.front())};
  });
  const std::string targetUrl = "http://localhost:" + std::to_string(target.Port()) + "/there";
  RawServer start([&targetUrl](const RawRequest&) {
    return RawReply{MakeResponse("HTTP/1.1 302 Found", {"Location: " + targetUrl}, "")};
  });
  const std::string path = ::testing::TempDir() + "/transport_large_cookies.txt";
  // 150,000 cookies for another domain that match neither host but make the file large.
  constexpr std::size_t kFillers = 150'000;
  {
    std::ofstream file(path);
    file << "127.0.0.1\tFALSE\t/\tFALSE\t0\tmine\t1\n"
         << "localhost\tFALSE\t/\tFALSE\t0\tthere\t2\n";
    for (std::size_t i = 0; i < kFillers; ++i) {
      file << ".example.com\tTRUE\t/\tFALSE\t0\tfiller" << i << "\tx\n";
    }
  }
  const CookieFileLoad load = LoadCookieFile(path);
  ASSERT_TRUE(load.file) << load.error;
  // Every line is read: the two matching cookies plus every filler.
  EXPECT_EQ(load.file->CookieCount(), kFillers + 2);
  // Reading the whole file into libcurl took seconds per exchange.
  HttpSettings settings{.cookieFile = load.file,
                        .deadline = std::chrono::steady_clock::now() + 10s};

  // All three exchanges must finish within the ten-second deadline, so the file is not read again
  // for each exchange.
  for (int exchange = 0; exchange < 3; ++exchange) {
    ExchangeResult result = PerformExchange({.url = start.Url("/here"), .settings = &settings});
    ASSERT_EQ(result.stage, ExchangeStage::kDone) << result.error;
    // The target sees only its own host's cookie, not start's.
    EXPECT_EQ(AsString(result.body), "there=2");
  }
  for (const RawRequest& request : start.Requests()) {
    // Every request at start carried only mine=1, never the localhost cookie.
    EXPECT_EQ(request.HeaderValues("Cookie"), std::vector<std::string>{"mine=1"});
  }
  EXPECT_EQ(target.Requests().size(), 3u);
}

TEST(TransportSettings, DeadlineEndsTheExchangesOfAResolve) {
  // The server never answers, so only the deadline can end the wait.
  RawServer server([](const RawRequest&) { return RawReply{"", RawReply::Then::kHang}; });
  // The deadline is far shorter than the ten-second idle and total bounds set below, so the
  // deadline is what ends it.
  const auto deadline = std::chrono::steady_clock::now() + 300ms;
  HttpSettings settings{.deadline = deadline};
  const auto start = std::chrono::steady_clock::now();
  ExchangeResult result = PerformExchange(
      {.url = server.Url(), .idleTimeout = 10s, .totalTimeout = 10s, .settings = &settings});
  // A loose bound: well under the ten seconds the other timeouts would allow.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NE(result.stage, ExchangeStage::kDone);
  EXPECT_EQ(result.error, "the time allowed for the whole resolve ran out");

  // Past the deadline, nothing goes out at all: no connection is made.
  std::this_thread::sleep_until(deadline + 10ms);
  std::vector<ExchangeSummary> seen;
  settings.onExchange = [&seen](const ExchangeSummary& s) { seen.push_back(s); };
  ExchangeResult late = PerformExchange({.url = server.Url(), .settings = &settings});
  // A late exchange fails at connect without sending a byte, yet the observer still gets one
  // report of it.
  EXPECT_EQ(late.stage, ExchangeStage::kConnect);
  EXPECT_EQ(late.error, "the time allowed for the whole resolve ran out");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].bytesSent, 0u);
}

TEST(TransportSettings, HttpsRedirectsStayOnHttpsWhenAsked) {
  RawServer plain(Answer(OkResponse("in the clear")));
  test::HttpServer secure(
      [&plain](httplib::Server& server) {
        // The secure form handler redirects to the plain server, which would take the body in the
        // clear.
        server.Post("/form", [&plain](const httplib::Request&, httplib::Response& response) {
          response.status = 302;
          response.set_header("Location", plain.Url("/taken"));
        });
      },
      "localhost");
  HttpSettings settings{.caFile = test::CertificateFile("localhost")};
  // With refuseDowngrade set, an https exchange must not follow a redirect to http.
  ExchangeResult refused = PerformExchange({.method = "POST",
                                            .url = secure.Url("/form"),
                                            .body = AsBytes("secret=1"),
                                            .refuseDowngrade = true,
                                            .settings = &settings});
  EXPECT_NE(refused.stage, ExchangeStage::kDone);
  // The plain server was never contacted, so nothing reached it in the clear.
  EXPECT_TRUE(plain.Requests().empty());

  // Without the flag the same redirect is followed to the plain server.
  ExchangeResult followed = PerformExchange({.method = "POST",
                                             .url = secure.Url("/form"),
                                             .body = AsBytes("a=1"),
                                             .settings = &settings});
  EXPECT_EQ(followed.stage, ExchangeStage::kDone) << followed.error;
  EXPECT_EQ(followed.finalUrl, plain.Url("/taken"));
}

// A header is read by its name; its value is one line, whatever line ends
// the block uses and whatever other lines say.
TEST(WebResponse, ReadsAHeaderByItsNameAsOneLine) {
  // Cases: a name that only ends in Location, case and spaces around the value, bare LF line ends,
  // a lone CR inside a value, and a header that is missing.
  const struct {
    const char* block;
    const char* location;
  } cases[] = {
      {"HTTP/1.1 302 Found\r\nX-Location: /x\r\nlocation:  /right \r\n", "/right"},
      {"HTTP/1.1 302 Found\nLocation: /bare-lf\nX: y\n", "/bare-lf"},
      {"HTTP/1.1 302 Found\r\nLocation: /a\rInjected: 1\r\n", "/a"},
      {"HTTP/1.1 200 OK\r\nContent-Location: /c\r\n", ""},
  };
  for (const auto& c : cases) {
    WebResponse response;
    response.headerBlock = c.block;
    // The first case gives "/right" trimmed of spaces; the last gives an empty string because
    // Content-Location is not Location.
    EXPECT_EQ(response.Header("Location"), c.location) << c.block;
  }
}

// A Cookie line never grows past libcurl's own bound for its cookie engine;
// cookies beyond it are left out whole.
TEST(Transport, CookieLinesAreBounded) {
  // The answer is the number of Cookie lines, a space, then the first line.
  RawServer server([](const RawRequest& request) {
    auto lines = request.HeaderValues("Cookie");
    return RawReply{OkResponse(std::to_string(lines.size()) + " " +
                               (lines.empty() ? std::string() : lines.front()))};
  });
  // Nine thousand cookies make a line far longer than the bound.
  std::string many;
  for (int i = 0; i < 9000; ++i) {
    if (!many.empty()) many += "; ";
    many += "c" + std::to_string(i) + "=v" + std::to_string(i);
  }
  // Both with and without the engine, the line is cut the same way.
  for (bool engine : {false, true}) {
    ExchangeRequest request{.url = "", .cookieEngine = engine};
    const std::string url = server.Url();
    request.url = url;
    request.headerLines = {"Cookie: " + many};
    ExchangeResult result = PerformExchange(request);
    ASSERT_EQ(result.stage, ExchangeStage::kDone) << result.error;
    const std::string body = AsString(result.body);
    // A leading "1 " shows the cookies went out as one line.
    EXPECT_TRUE(body.starts_with("1 c0=v0; c1=v1")) << engine;
    // The body is "1 " plus the line, so the line is at most 8190 bytes yet over 8000, nearly
    // full.
    EXPECT_LE(body.size(), 2 + 8190u) << engine;
    EXPECT_GT(body.size(), 2 + 8000u) << engine;
    // It ends with a whole cookie.
    const std::string last = body.substr(body.rfind("; ") + 2);
    // The last cookie has the form cN=vN; the text between "c" and "=" must equal the text after
    // "=v", for example "c812=v812" gives 812 and 812, so no cookie was cut in half.
    EXPECT_EQ(last.substr(1, last.find('=') - 1), last.substr(last.find('=') + 2)) << last;
  }
}

// Out of file descriptors, an exchange says so instead of blaming the server.
TEST(TransportDeathTest, NamesTheLimitOfOpenFiles) {
  RawServer server(Answer(OkResponse()));
  const std::string url = server.Url();
  // The body runs in a child process, so the lowered limit and held descriptors never touch the
  // rest of the tests; the exit code carries the result.
  EXPECT_EXIT(
      {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<int> held;
        for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) {
          held.push_back(fd);
        }
        std::vector<ExchangeResult> results;
        for (int i = 0; i < 8; ++i) results.push_back(PerformExchange({.url = url}));
        bool named = false;
        for (const auto& r : results) {
          named = named || r.error.find("limit of open files") != std::string::npos;
          // A connect failure that names neither the limit nor a failure to start points at the
          // server instead, so the child exits with 2.
          if (r.stage == ExchangeStage::kConnect && !r.error.empty() &&
              r.error.find("limit of open files") == std::string::npos &&
              r.error.find("could not start") == std::string::npos) {
            std::fprintf(stderr, "misleading: %s\n", r.error.c_str());
            std::_Exit(2);
          }
        }
        if (!named) {
          for (const auto& r : results) std::fprintf(stderr, "seen: %s\n", r.error.c_str());
        }
        std::_Exit(named ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TransportSettings, CookieJarKeepsCookiesAcrossExchangesForTheirHost) {
  RawServer server([](const RawRequest& request) {
    auto cookies = request.HeaderValues("Cookie");
    // The length matches the echoed Cookie line, or four for "none", and every answer sets a
    // cookie.
    return RawReply{"HTTP/1.1 200 OK\r\nSet-Cookie: set=by-server; Path=/\r\nContent-Length: " +
                    std::to_string(cookies.empty() ? 4 : cookies.front().size()) + "\r\n\r\n" +
                    (cookies.empty() ? "none" : cookies.front())};
  });
  CookieJar jar;
  // The jar is filled by hand before any exchange, for the server's root.
  jar.Add(server.Url("/"), "added=1");
  ExchangeResult first = PerformExchange({.url = server.Url("/a"), .cookieJar = &jar});
  // The first request carries only the cookie added by hand.
  EXPECT_EQ(AsString(first.body), "added=1");
  ExchangeResult second = PerformExchange({.url = server.Url("/b"), .cookieJar = &jar});
  // The second request also carries the cookie the server set on the first answer, kept in the
  // jar.
  EXPECT_NE(AsString(second.body).find("set=by-server"), std::string::npos);
  EXPECT_EQ(jar.ValueFor(server.Url("/"), "set"), "by-server");
  // The jar holds the server's cookie for its own host only; another host finds nothing.
  EXPECT_EQ(jar.ValueFor("http://other.example/", "set"), "");
}

}  // namespace
}  // namespace morvane
