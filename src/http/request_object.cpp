#include <memory>

#include "http/exchange_parts.h"
#include "http/transport.h"

namespace morvane {

using transport_internal::InitCurlOnce;
using transport_internal::ReportExchange;
using transport_internal::Run;

struct RequestObject::Pool {
  CURLM* multi = nullptr;
  bool busy = false;
  Pool() {
    InitCurlOnce();
    multi = curl_multi_init();
  }
  ~Pool() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

RequestObject::RequestObject() : pool_(std::make_unique<Pool>()) {}
RequestObject::~RequestObject() = default;

ExchangeResult RequestObject::Perform(const ExchangeRequest& request) {
  ExchangeResult result;
  Run(pool_->multi, request, true, result);
  ReportExchange(request, result);
  return result;
}

ExchangeResult PerformExchange(const ExchangeRequest& request) {
  // Setting up a multi handle costs about a tenth of a small exchange, so each
  // thread keeps one; the exchange's connection is closed when it ends.
  thread_local RequestObject::Pool threadPool;
  ExchangeResult result;
  if (threadPool.busy) {
    RequestObject::Pool nestedPool;
    Run(nestedPool.multi, request, false, result);
  } else {
    threadPool.busy = true;
    Run(threadPool.multi, request, false, result);
    threadPool.busy = false;
  }
  ReportExchange(request, result);
  return result;
}

}  // namespace morvane
