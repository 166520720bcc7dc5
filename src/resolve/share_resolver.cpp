#include "resolve/share_resolver.h"

#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "http/request_pacing.h"
#include "http/transport.h"
#include "services/chengtong/chengtong.h"
#include "services/lanzou/lanzou.h"
#include "share/file_names.h"

namespace morvane {

namespace {

// The resolves of one resolver are one run: they share its connections and
// keep one pace towards each service.
Settings WithRunTransport(Settings settings) {
  if (!settings.http.connections) {
    settings.http.connections = std::make_shared<ConnectionCaches>();
  }
  if (!settings.http.pacing) settings.http.pacing = std::make_shared<RequestPacing>();
  return settings;
}

}  // namespace

ShareResolver::ShareResolver(Settings settings)
    : settings_(WithRunTransport(std::move(settings))), baidu_(settings_) {}

Resolution ShareResolver::Resolve(const ShareRequest& request, const ResolveOptions& options) {
  try {
    // Every exchange of this resolve ends by its deadline, moved by the time
    // the resolve waits for others.
    const bool limited = settings_.resolveTimeLimit.count() > 0;
    Settings bounded = settings_;
    bounded.http.waited = std::make_shared<WaitedTime>();
    if (limited) {
      bounded.http.deadline = std::chrono::steady_clock::now() + settings_.resolveTimeLimit;
    }
    if (!request.service) {
      return {{},
              MakeFailure(FailureKind::kUnsupported, "link",
                          "The service of this link cannot be told")};
    }
    Resolution resolution = [&]() -> Resolution {
      switch (*request.service) {
        case Service::kChengtong:
          return ResolveChengtongShare(request, bounded, options);
        case Service::kLanzou:
          return ResolveLanzouShare(request, bounded, options);
        case Service::kBaidu:
          // Its time starts once the older flow's turn comes (see ResolveShare).
          return baidu_.ResolveShare(
              request, options, nullptr,
              limited ? std::optional(settings_.resolveTimeLimit) : std::nullopt);
      }
      return {{}, MakeFailure(FailureKind::kUnsupported, "link")};
    }();
    // The older flows name no file: a downloader would call them all
    // "download".
    NameUnnamedFiles(resolution, request.url);
    return resolution;
  } catch (const std::bad_alloc&) {
    return {{},
            Failure{FailureKind::kFailed,
                    "The computer ran out of memory while resolving "
                    "this share: close other programs or resolve fewer shares at once.",
                    "resolve"}};
  } catch (const std::system_error&) {
    return {{},
            Failure{FailureKind::kFailed,
                    "The system refused a resource (a thread) while "
                    "resolving this share: resolve fewer shares at once.",
                    "resolve"}};
  } catch (const std::exception&) {
    return {{},
            Failure{FailureKind::kFailed,
                    "The share could not be resolved because of an "
                    "internal error: try again.",
                    "resolve"}};
  }
}

}  // namespace morvane
