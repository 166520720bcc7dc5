#include "serve/file_stream.h"

#include <optional>
#include <utility>

#include "handoff/link_service_address.h"
#include "serve/serve_rules.h"
#include "serve/upstream.h"
#include "translation/translation.h"

namespace morvane::serve {
namespace {

// A stream that breaks more often than this is ended as broken.
constexpr int kMaxResumes = 3;

bool LinkRefused(long status) { return status == 403 || status == 404 || status == 410; }

// Whether the person's cookies may go with the link: only to the hosts of
// the share's own service.
bool CookiesAllowed(const StreamContext& context, const CachedShare& entry,
                    const std::string& link) {
  const Route route = RouteShareUrl(link, context.extraDomains);
  return route.service && entry.request.service && *route.service == *entry.request.service;
}

UpstreamRequest RequestFor(const StreamContext& context, const CachedShare& entry,
                           const SharedFile& file) {
  UpstreamRequest request;
  request.url = file.link;
  request.headers = file.headers;
  request.withCookies = CookiesAllowed(context, entry, file.link);
  return request;
}

// Everything a running stream carries from one piece of its body to the
// next, on the one thread that serves it.
struct StreamState {
  const StreamContext* context = nullptr;
  std::shared_ptr<const CachedShare> entry;
  std::string fileKey;
  std::unique_ptr<Upstream> upstream;
  std::uint64_t position = 0;          // the next byte of the file to send
  std::uint64_t end = 0;               // one past the last byte to send
  std::optional<std::uint64_t> total;  // the file's size, when known
  std::string etag, lastModified;
  int resumes = 0;

  // Continues the file at position, from the same link or, when its
  // service refuses it, from a fresh one; false when that cannot be done
  // without risking another file's bytes.
  bool Resume() {
    if (!total || context->stop.load()) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const SharedFile* file = FindFile(entry->resolution, fileKey);
      if (file == nullptr || file->failure || (file->size && *file->size != *total)) return false;
      UpstreamRequest request = RequestFor(*context, *entry, *file);
      request.range = "bytes=" + std::to_string(position) + "-" + std::to_string(end - 1);
      auto next = std::make_unique<Upstream>(context->http, request, &context->stop);
      const UpstreamHead& head = next->Head();
      if (head.status == 206) {
        const auto range = ParseContentRange(head.contentRange);
        const bool same = range && range->first == position && range->total == *total &&
                          (etag.empty() || head.etag == etag) &&
                          (lastModified.empty() || head.lastModified == lastModified);
        if (!same) return false;
        upstream = std::move(next);
        return true;
      }
      if (attempt > 0 || !(head.status == 0 || LinkRefused(head.status))) return false;
      context->cache.Drop(entry);
      entry = context->cache.Get(entry->request);
      if (entry->resolution.failure) return false;
    }
    return false;
  }
};

StreamRefusal RefusalOf(const Failure& failure) {
  return {StatusOfFailure(failure.kind), failure.kind, failure.message, failure.retryAfter};
}

}  // namespace

const SharedFile* FindFile(const Resolution& resolution, const std::string& key) {
  for (const SharedFile& file : resolution.files) {
    if (FileKey(file) == key) return &file;
  }
  return nullptr;
}

std::optional<StreamRefusal> AnswerWithFile(const StreamContext& context,
                                            const httplib::Request& request,
                                            httplib::Response& response,
                                            std::shared_ptr<const CachedShare> entry,
                                            const std::string& fileKey) {
  const bool headOnly = request.method == "HEAD";
  const auto range = ParseByteRange(request.get_header_value("Range"));
  std::unique_ptr<Upstream> upstream;
  UpstreamHead head;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const SharedFile* file = FindFile(entry->resolution, fileKey);
    if (file == nullptr) {
      return StreamRefusal{410, FailureKind::kGone,
                           Translate("The share no longer holds this file.")};
    }
    if (file->failure) return RefusalOf(*file->failure);
    UpstreamRequest asked = RequestFor(context, *entry, *file);
    if (range) asked.range = RangeValue(*range);
    asked.ifRange = request.get_header_value("If-Range");
    asked.headOnly = headOnly;
    upstream = std::make_unique<Upstream>(context.http, asked, &context.stop);
    head = upstream->Head();
    if (head.status == 200 || head.status == 206 || head.status == 416) break;
    // A link its service refuses is dead: forget the share and resolve it
    // once more.
    if (attempt == 0 && !context.stop.load() && (head.status == 0 || LinkRefused(head.status))) {
      context.cache.Drop(entry);
      entry = context.cache.Get(entry->request);
      if (entry->resolution.failure) return RefusalOf(*entry->resolution.failure);
      continue;
    }
    if (head.status == 0) {
      return StreamRefusal{
          502, FailureKind::kNetwork,
          FillIn(Translate("The service's file host could not be reached: {}"), {head.error})};
    }
    return StreamRefusal{LinkRefused(head.status) ? 410 : 502,
                         LinkRefused(head.status) ? FailureKind::kGone : FailureKind::kNetwork,
                         FillIn(Translate("The service's file host answered {} for a fresh link."),
                                {std::to_string(head.status)})};
  }

  const SharedFile* file = FindFile(entry->resolution, fileKey);
  response.status = static_cast<int>(head.status);
  response.set_header("Accept-Ranges", "bytes");
  response.set_header("Content-Disposition", ContentDisposition(file->name));
  if (!head.etag.empty()) response.set_header("ETag", head.etag);
  if (!head.lastModified.empty()) response.set_header("Last-Modified", head.lastModified);
  if (head.status == 416) {
    if (!head.contentRange.empty()) response.set_header("Content-Range", head.contentRange);
    return std::nullopt;
  }
  auto state = std::make_shared<StreamState>();
  state->context = &context;
  state->entry = entry;
  state->fileKey = fileKey;
  state->etag = head.etag;
  state->lastModified = head.lastModified;
  std::uint64_t length = head.contentLength.value_or(0);
  if (head.status == 206) {
    const auto sent = ParseContentRange(head.contentRange);
    if (!sent) {
      return StreamRefusal{502, FailureKind::kNetwork,
                           Translate("The service's file host answered a range it did not state.")};
    }
    response.set_header("Content-Range", head.contentRange);
    state->position = sent->first;
    state->total = sent->total;
    length = sent->last - sent->first + 1;
  } else if (head.contentLength) {
    state->total = head.contentLength;
  } else if (headOnly) {
    return std::nullopt;
  } else {
    // No length: sent as it comes, and never continued, as nothing shows
    // where the file ends.
    state->upstream = std::move(upstream);
    response.set_chunked_content_provider(
        head.contentType.empty() ? "application/octet-stream" : head.contentType,
        [state](std::size_t, httplib::DataSink& sink) {
          const UpstreamEnd end = state->upstream->Body(
              [&sink](const char* data, std::size_t size) { return sink.write(data, size); });
          if (!end.complete) return false;
          sink.done();
          return true;
        });
    return std::nullopt;
  }
  state->end = state->position + length;
  state->upstream = std::move(upstream);
  const std::string type = head.contentType.empty() ? "application/octet-stream" : head.contentType;
  response.set_content_provider(
      static_cast<std::size_t>(length), type,
      [state](std::size_t, std::size_t, httplib::DataSink& sink) {
        auto write = [&](const char* data, std::size_t size) {
          // A host that sends more than it announced is cut at the end.
          const std::uint64_t room = state->end - state->position;
          const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(room, size));
          if (taken > 0 && !sink.write(data, taken)) return false;
          state->position += taken;
          return true;
        };
        while (state->position < state->end) {
          const UpstreamEnd end = state->upstream->Body(write);
          if (end.sinkRefused) return false;
          if (state->position >= state->end) break;
          // The host's connection broke, or it said less than it promised.
          if (++state->resumes > kMaxResumes || !state->Resume()) return false;
        }
        return true;
      });
  return std::nullopt;
}

}  // namespace morvane::serve
