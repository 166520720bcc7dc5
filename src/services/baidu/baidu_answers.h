#pragma once
// Baidu today: reading the interfaces' JSON answers, and what the service's
// error numbers mean to a person.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/web_session.h"
#include "share/resolution.h"

namespace morvane {

enum class BaiduStep { kCodeCheck, kSharePage, kListing, kSignature, kInterface, kDownloadHost };

// The step's name as failures carry it ("code check", "listing", ...).
std::string_view BaiduStepName(BaiduStep step);

// The failure error number code of an answer at step stands for.
Failure BaiduErrorFailure(BaiduStep step, std::int64_t code);

// A network failure when response is no whole answer, else nullopt.
std::optional<Failure> BaiduExchangeFailure(BaiduStep step, const WebResponse& response);

struct BaiduVerifyAnswer {
  std::optional<Failure> failure;
  std::string randsk;  // as the answer writes it (percent-encoded)
};
BaiduVerifyAnswer ReadBaiduVerifyAnswer(const WebResponse& response);

struct BaiduEntry {
  std::string fsId;  // digits
  std::string name;
  std::string path;  // in the sharer's disk; what a sub-folder is listed by
  bool isDir = false;
  std::optional<std::uint64_t> size;
};

struct BaiduListAnswer {
  std::optional<Failure> failure;
  std::vector<BaiduEntry> entries;
};
BaiduListAnswer ReadBaiduListAnswer(const WebResponse& response);

struct BaiduSign {
  std::optional<Failure> failure;
  std::string sign;
  std::string timestamp;  // digits
};
BaiduSign ReadBaiduTplconfigAnswer(const WebResponse& response);

struct BaiduDlinks {
  std::optional<Failure> failure;
  bool signExpired = false;  // error 112: fetch a new sign and ask again
  std::map<std::string, std::string> dlinkByFsId;
};
BaiduDlinks ReadBaiduShareDownloadAnswer(const WebResponse& response);

struct BaiduDownloadHostAnswer {
  std::optional<Failure> failure;
  std::string link;  // the Location of the redirect
};
BaiduDownloadHostAnswer ReadBaiduDownloadHostAnswer(const WebResponse& response);

// When a download host's link stops working (Unix time): it carries the
// moment it was issued (time=) and how long it lives (expires=8h; also seen
// with 1h, and as minutes or seconds); nullopt when either is missing.
std::optional<std::int64_t> BaiduLinkExpiry(std::string_view link);

}  // namespace morvane
