// A whole resolve of each service over answers the fuzzer writes: a loopback
// server gives every request of the flow the same fuzzed status, Location
// and body, under the services' own host names (through connect-to). Links
// handed back must be acceptable ones, and every failure must say something.
#include <fuzzer/FuzzedDataProvider.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "resolve/share_resolver.h"

namespace {

struct Answer {
  int status = 200;
  std::string location;
  std::string body;
};

std::mutex answerMutex;
Answer answer;

// Started once and left running for the life of the process.
int ServerPort() {
  static int port = [] {
    auto* server = new httplib::Server();
    auto handler = [](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(answerMutex);
      response.status = answer.status;
      if (!answer.location.empty()) response.set_header("Location", answer.location);
      response.set_content(answer.body, "text/html; charset=utf-8");
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    const int bound = server->bind_to_any_port("127.0.0.1");
    std::thread([server] { server->listen_after_bind(); }).detach();
    for (int i = 0; i < 500 && !server->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return bound;
  }();
  return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvane;
  const int port = ServerPort();
  if (port <= 0) return 0;
  FuzzedDataProvider provider(data, size);
  const int service = provider.ConsumeIntegralInRange(0, 2);
  {
    std::lock_guard lock(answerMutex);
    constexpr int kStatuses[] = {200, 200, 200, 302, 403, 404, 423, 429, 500};
    answer.status = provider.PickValueInArray(kStatuses);
    answer.location = provider.ConsumeRandomLengthString(128);
    answer.body = provider.ConsumeRemainingBytesAsString();
  }

  Settings settings;
  const std::string local = "127.0.0.1:" + std::to_string(port);
  settings.lanzouHost = local;
  settings.baiduHost = local;
  settings.ctfileApiHost = local;
  settings.http.connectTo = {"::" + local};
  settings.http.timeout = std::chrono::milliseconds(1000);
  settings.resolveTimeLimit = std::chrono::milliseconds(3000);
  ShareResolver resolver(settings);

  static const struct {
    const char* url;
    Service service;
  } kShares[] = {
      {"http://wwx.lanzouw.com/iAbC12dEf", Service::kLanzou},
      {"http://url86.ctfile.com/f/12345678-987654321-abcdef", Service::kChengtong},
      {"http://pan.baidu.com/s/1AbCdEfGh", Service::kBaidu},
  };
  const auto& share = kShares[service];
  Resolution resolution = resolver.Resolve({share.url, share.url, share.service, "ab12"});
  for (const SharedFile& file : resolution.files) {
    if (!file.link.empty() && !file.failure && !IsAcceptableLink(file.link)) std::abort();
    if (file.failure && file.failure->message.empty()) std::abort();
  }
  if (resolution.failure && resolution.failure->message.empty()) std::abort();
  return 0;
}
