#include "support/delay_proxy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http/transport.h"
#include "support/http_server.h"
#include "support/raw_server.h"

namespace morvane::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kDelay{40};

// A keep-alive answer: the client may send its next request on the same
// connection.
RawReply KeepAliveAnswer(const RawRequest&) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", RawReply::Then::kKeepOpen};
}

milliseconds Elapsed(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Plain HTTP over the relay: a new connection costs its handshake's round
// trip before the request's own; a request on the open connection costs one.
// Only lower bounds are asserted: a busy machine may add, never take away.
TEST(DelayProxyTest, DelaysConnectionSetUpAndEveryRoundTrip) {
  RawServer server(KeepAliveAnswer);
  DelayProxy proxy(server.Port(), kDelay);
  HttpSettings settings;
  settings.connectTo = {proxy.ConnectTo()};
  RequestObject connection;
  const std::string url = server.Url("/first");
  const ExchangeRequest request{.url = url, .settings = &settings};

  Clock::time_point start = Clock::now();
  ExchangeResult first = connection.Perform(request);
  milliseconds firstTime = Elapsed(start);
  start = Clock::now();
  ExchangeResult second = connection.Perform(request);
  milliseconds secondTime = Elapsed(start);

  ASSERT_EQ(first.stage, ExchangeStage::kDone) << first.error;
  ASSERT_EQ(second.stage, ExchangeStage::kDone) << second.error;
  EXPECT_EQ(AsString(second.body), "hello");
  EXPECT_GE(firstTime, 4 * kDelay);
  EXPECT_GE(secondTime, 2 * kDelay);
  // Both went over the one relayed connection.
  EXPECT_EQ(server.ConnectionCount(), 1);
  ASSERT_EQ(proxy.Connections().size(), 1u);
  const RelayedConnection seen = proxy.Connections()[0];
  EXPECT_FALSE(seen.tls);
  EXPECT_EQ(seen.bytesDown, 2 * KeepAliveAnswer({}).bytes.size());
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(seen.bytesUp, server.Requests()[0].head.size() + server.Requests()[1].head.size());
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// HTTPS over the relay: the TLS handshake adds its round trip, and the relay
// reads the server name and a resumed session from the handshake. libcurl
// keeps the session of its handle, so a second connection of the same handle
// resumes it.
TEST(DelayProxyTest, DelaysTlsAndTellsResumedSessions) {
  HttpServer server(
      [](httplib::Server& routes) {
        routes.Get("/", [](const httplib::Request&, httplib::Response& response) {
          response.set_content("secure", "text/plain");
        });
      },
      "localhost");
  DelayProxy proxy(server.Port(), kDelay);
  const std::string connectTo = proxy.ConnectTo();
  const std::string caFile = CertificateFile("localhost");

  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  curl_slist* mapping = curl_slist_append(nullptr, connectTo.c_str());
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, "https://www.lanzoux.com/");
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, mapping);
  curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  std::vector<CURLcode> codes;
  std::vector<milliseconds> times;
  for (int i = 0; i < 2; ++i) {
    Clock::time_point start = Clock::now();
    codes.push_back(curl_easy_perform(easy));
    times.push_back(Elapsed(start));
  }
  curl_easy_cleanup(easy);
  curl_slist_free_all(mapping);

  ASSERT_EQ(codes, (std::vector<CURLcode>{CURLE_OK, CURLE_OK}));
  EXPECT_EQ(body, "securesecure");
  for (milliseconds time : times) EXPECT_GE(time, 6 * kDelay);  // TCP, TLS, request
  const std::vector<RelayedConnection> seen = proxy.Connections();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(proxy.ConnectionsTo("www.lanzoux.com"), 2u);
  EXPECT_TRUE(seen[0].tls);
  EXPECT_FALSE(seen[0].tlsResumed);
  EXPECT_TRUE(seen[1].tls);
  EXPECT_TRUE(seen[1].tlsResumed);
}

}  // namespace
}  // namespace morvane::test
