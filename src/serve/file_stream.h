#pragma once
// A file's bytes streamed through the service: its link fetched with the
// header lines it needs, the client's byte range passed on, and a transfer
// that breaks in the middle continued from the byte reached, on the same
// link or a freshly resolved one, but only when the file is still the same.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serve/share_cache.h"
#include "share/settings.h"
#include "share/share_hosts.h"

namespace morvane::serve {

// What a stream needs from the service; all of it outlives every stream.
struct StreamContext {
  const HttpSettings& http;
  ShareCache& cache;
  const std::atomic<bool>& stop;
  const std::vector<ShareDomain>& extraDomains;
};

// A failure to tell the client instead of bytes.
struct StreamRefusal {
  int status = 502;
  FailureKind kind = FailureKind::kNetwork;
  std::string message;
  std::optional<std::chrono::seconds> retryAfter = std::nullopt;
};

// Answers request with the bytes of the file fileKey of entry's share, or
// returns why it cannot.
std::optional<StreamRefusal> AnswerWithFile(const StreamContext& context,
                                            const httplib::Request& request,
                                            httplib::Response& response,
                                            std::shared_ptr<const CachedShare> entry,
                                            const std::string& fileKey);

// The file of a share named by key (FileKey), or a lone file at the top
// named by its name; null when there is none.
const SharedFile* FindFile(const Resolution& resolution, const std::string& key);

}  // namespace morvane::serve
