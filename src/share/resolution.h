#pragma once
// What a resolve hands back: the files of a share, each with what a
// downloader needs, and when something failed, one kind of failure with a
// plain sentence saying what to do. Texts are UTF-8.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

class WorkerPool;

enum class Service { kBaidu, kChengtong, kLanzou };

std::string_view ServiceName(Service service);
std::optional<Service> ParseServiceName(std::string_view name);

enum class FailureKind {
  kUnsupported,       // not a share of a service this program knows
  kPasswordRequired,  // the share wants a code and none was given
  kWrongPassword,
  kGone,            // cancelled, deleted, expired or blocked
  kLoginRequired,   // the service gives links only to a signed-in account
  kAccountRefused,  // the account's cookie was refused or needs verifying
  kRateLimited,
  kChallengeFailed,  // the service's bot check was not passed
  kPageChanged,      // the service's pages no longer have a shape this build reads
  kNetwork,          // name lookup, connection, certificate or time-out
  kFailed,           // anything else
};

std::string_view FailureKindName(FailureKind kind);

struct Failure {
  FailureKind kind = FailureKind::kFailed;
  // A plain sentence for a person, in their language: what happened and
  // what to do.
  std::string message;
  // The step of the flow where it happened ("share page", "interface", ...).
  std::string step;
  // How long the service is known to refuse further requests, when known.
  std::optional<std::chrono::seconds> retryAfter = std::nullopt;
};

// A failure of kind, with the kind's own advice after detail (which may be
// empty): "The share is gone: 文件取消分享了. ..." A network failure whose
// detail holds the transport's words for a resolve that ran out of time, or
// for a server that kept redirecting, gets advice that says so instead.
// The message is in the person's language: a detail written as a literal
// here is looked up in the catalog, and one composed of parts is put
// together from translated parts by the caller (FillIn, StepInWords).
Failure MakeFailure(FailureKind kind, std::string_view step, std::string_view detail = {});

// A step's name ("share page", "folder listing") as a message shows it, in
// the person's language.
std::string StepInWords(std::string_view step);

// The failure (kFailed) of a share larger than the bounds this version lists
// (files, listing pages, folder levels): detail says which bound.
Failure ListingTooLarge(std::string_view step, std::string_view detail);

struct ShareRequest {
  std::string input;  // what the person gave, as given
  std::string url;    // the share's address
  std::optional<Service> service;
  std::string code;  // the share's code (提取码), empty when none
};

using HeaderField = std::pair<std::string, std::string>;

struct SharedFile {
  std::string name;
  std::string path;                   // folders inside the share, "/" separated; empty at the top
  std::optional<std::uint64_t> size;  // in bytes, only when the service states it exactly
  std::string sizeText;               // the size as the service writes it ("49.8 M")
  std::string link;
  // Header lines a downloader must send with the link (User-Agent, Referer, ...).
  std::vector<HeaderField> headers;
  std::optional<std::int64_t> expires;  // Unix time, when known
  std::optional<Failure> failure;       // this file alone failed
};

// The size as people read it: binary units with one decimal ("5.0 GiB",
// "1.2 MiB", "512 B") when the service gave bytes, else the service's own
// text, else empty.
std::string SizeLabel(const SharedFile& file);
std::string SizeLabel(std::uint64_t bytes);

struct Resolution {
  std::vector<SharedFile> files;
  std::optional<Failure> failure;  // the share as a whole failed
  // The share page had the older shape and the older flow ran.
  bool legacyFlow = false;
  // The share page had one of today's shapes and today's flow ran (and
  // told its failure, if any, in its own words).
  bool todaysShape = false;

  // The first failure: the share's own, else the first file's.
  const Failure* FirstFailure() const;
  // Every file has a link, or (listing) the share listed without failure.
  bool Succeeded(bool listOnly = false) const;
};

// How far a resolve of today's flows has come: while total is 0 the file
// list is being read; then done of total files have their links.
struct ResolveProgress {
  std::size_t done = 0;
  std::size_t total = 0;
};

// Called on the resolving threads (several at once inside a folder), so it
// must be safe from any thread and return quickly.
using ProgressCallback = std::function<void(const ResolveProgress&)>;

struct ResolveOptions {
  // Lists the share's files (name, size, path) without asking for links.
  bool listOnly = false;
  // Files of one folder share resolved at once (at least 1). A batch of many
  // shares keeps this at 1, so that its threads stay bounded by its own pool.
  std::size_t fileJobs = 4;
  // Told as today's flows go on; empty for no reports.
  ProgressCallback progress = {};
  // The run's workers, when it has them: a folder's files are resolved on
  // those with nothing else to do (and on the share's own thread) instead of
  // on fileJobs threads of their own.
  WorkerPool* workers = nullptr;
};

// Counts the files of one share whose links have been asked for, from any
// number of threads, and reports each step to options.progress.
class FileProgress {
 public:
  // Reports the file list as being read.
  explicit FileProgress(const ResolveOptions& options);
  // The list is read: reports 0 of total. A file takes stepsPerFile steps
  // (requests that each take their time) before it counts as done.
  void Listed(std::size_t total, std::size_t stepsPerFile = 1);
  // One more step of some file is done (with or without its link).
  void StepDone(std::size_t steps = 1);

 private:
  const ProgressCallback& progress_;
  std::size_t total_ = 0;
  std::size_t stepsPerFile_ = 1;
  std::atomic<std::size_t> steps_{0};
};

// A resolve whose share page has been fetched and told apart on the
// caller's thread: either it is already over (the older flow ran there, or
// something failed), or rest runs today's flow, on whichever thread the
// caller picks.
struct StartedResolve {
  Resolution finished;
  std::function<Resolution()> rest = {};

  // Runs rest, if any, on this thread.
  Resolution Finish() &&;
};

// The outcome of the older flows' interface step: a failed exchange is
// network, an answer without an acceptable link failed (noLinkDetail says
// what was missing); nullopt when the link is good.
std::optional<Failure> InterfaceStepFailure(std::string_view exchangeError, std::string_view link,
                                            std::string_view noLinkDetail);

// An absolute http or https address of sane length: the only kind of text
// handed on as a link.
bool IsAcceptableLink(std::string_view link);

}  // namespace morvane
