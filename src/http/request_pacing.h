#pragma once
// The pace a run keeps towards the services, shared by every worker of it:
// a bound on requests in flight to one host, as a browser keeps, and the
// gaps a service asks for between requests of one kind (such as a folder's
// listing pages), whichever share or file sends them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "http/http_settings.h"

namespace morvane {

class RequestPacing {
 public:
  // A browser keeps six connections per host; the services answer a few
  // more from one address without refusing it.
  static constexpr std::size_t kInFlightPerHost = 8;

  explicit RequestPacing(std::size_t inFlightPerHost = kInFlightPerHost);
  RequestPacing(const RequestPacing&) = delete;
  RequestPacing& operator=(const RequestPacing&) = delete;

  // One request's place among those in flight to its host, held until the
  // object ends.
  class InFlight {
   public:
    InFlight(InFlight&& other) noexcept;
    InFlight& operator=(InFlight&&) = delete;
    ~InFlight();

   private:
    friend class RequestPacing;
    InFlight(RequestPacing* pacing, std::string host);
    RequestPacing* pacing_;
    std::string host_;
  };
  // Waits until fewer than the bound are in flight to url's host; the time
  // waited goes to waited when given.
  InFlight Enter(std::string_view url, WaitedTime* waited = nullptr);

  // Waits until gap has passed since the last request of this kind began
  // (those waiting before it go first), then lets this one go.
  void Space(std::string_view kind, std::chrono::milliseconds gap, WaitedTime* waited = nullptr);

 private:
  void Leave(const std::string& host);

  const std::size_t inFlightPerHost_;
  std::mutex mutex_;
  std::condition_variable left_;
  std::map<std::string, std::size_t, std::less<>> inFlight_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> nextOfKind_;
};

}  // namespace morvane
