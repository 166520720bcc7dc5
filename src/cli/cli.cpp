#include "cli/cli.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "cli/options.h"
#include "cli/serve_command.h"
#include "cli/terminal_text.h"
#include "handoff/aria2_rpc.h"
#include "handoff/handoff.h"
#include "handoff/share_json.h"
#include "resolve/share_resolver.h"
#include "share/share_hosts.h"
#include "share/share_message.h"
#include "text/charset.h"
#include "translation/translation.h"

namespace morvane::cli {
namespace {

constexpr std::size_t kMaxLineBytes = 64 * 1024;

// The exit status a failure kind stands for.
int StatusOf(FailureKind kind) {
  switch (kind) {
    case FailureKind::kPasswordRequired:
    case FailureKind::kWrongPassword:
      return 3;
    case FailureKind::kGone:
      return 4;
    case FailureKind::kLoginRequired:
    case FailureKind::kAccountRefused:
      return 5;
    case FailureKind::kRateLimited:
    case FailureKind::kChallengeFailed:
      return 6;
    case FailureKind::kPageChanged:
      return 7;
    case FailureKind::kNetwork:
      return 8;
    case FailureKind::kUnsupported:
    case FailureKind::kFailed:
      return 1;
  }
  return 1;
}

// One share's way through the run.
struct Outcome {
  ShareRequest request;
  Resolution resolution;
};

// Resolves every share on at most jobs threads (and this one waiting),
// handing each outcome to report in input order as soon as it and the ones
// before it are done.
// Told, from the resolving threads, how far each share has come.
using ShareProgress = std::function<void(const ShareRequest&, const ResolveProgress&)>;

class Pool {
 public:
  Pool(ShareResolver& resolver, std::vector<ShareRequest> requests,
       std::vector<std::optional<Failure>> readFailures, ResolveOptions options,
       ShareProgress progress)
      : resolver_(resolver),
        requests_(std::move(requests)),
        readFailures_(std::move(readFailures)),
        options_(std::move(options)),
        progress_(std::move(progress)),
        outcomes_(requests_.size()) {}

  template <typename Report>
  void Run(int jobs, Report&& report) {
    const std::size_t threads =
        std::min<std::size_t>(static_cast<std::size_t>(jobs), requests_.size());
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
      try {
        workers.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    // Without a single worker, this thread resolves the shares itself.
    if (workers.empty()) Work();
    for (std::size_t index = 0; index < requests_.size(); ++index) {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return outcomes_[index].has_value(); });
      Outcome outcome = std::move(*outcomes_[index]);
      outcomes_[index].reset();
      lock.unlock();
      report(outcome);
    }
    for (std::thread& worker : workers) worker.join();
  }

 private:
  void Work() {
    for (std::size_t index = next_++; index < requests_.size(); index = next_++) {
      Outcome outcome;
      try {
        outcome.request = requests_[index];
        if (readFailures_[index]) {
          outcome.resolution.failure = readFailures_[index];
        } else {
          ResolveOptions options = options_;
          if (progress_) {
            options.progress = [this, &request = requests_[index]](const ResolveProgress& step) {
              progress_(request, step);
            };
          }
          outcome.resolution = resolver_.Resolve(requests_[index], options);
        }
      } catch (...) {
        // Resolve itself never throws; a copy that ran out of memory still
        // gives the share an outcome.
        outcome.resolution.files.clear();
        outcome.resolution.failure =
            Failure{FailureKind::kFailed,
                    Translate("The share could not be resolved: out of memory."), "resolve"};
      }
      {
        std::lock_guard lock(mutex_);
        outcomes_[index] = std::move(outcome);
      }
      done_.notify_all();
    }
  }

  ShareResolver& resolver_;
  const std::vector<ShareRequest> requests_;
  const std::vector<std::optional<Failure>> readFailures_;
  const ResolveOptions options_;
  const ShareProgress progress_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::optional<Outcome>> outcomes_;
};

std::string SizeOf(const SharedFile& file) {
  std::string label = SizeLabel(file);
  return label.empty() ? "?" : label;
}

}  // namespace

std::optional<Service> DetectService(std::string_view url) {
  std::string address(url);
  if (address.find("://") == std::string::npos) address = "http://" + address;
  return RouteShareUrl(address).service;
}

std::vector<ShareInput> ReadBatch(std::istream& in, std::vector<std::string>* chatter) {
  std::vector<ShareInput> shares;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // What cannot be kept whole is refused, never cut short in silence.
    if (line.size() > kMaxLineBytes) {
      shares.push_back(
          {line.substr(0, 80) + "...",
           {},
           FillIn(Translate("The line is longer than {} KiB and was not read as a share."),
                  {std::to_string(kMaxLineBytes / 1024)})});
      continue;
    }
    if (line.find('\0') != std::string::npos) {
      shares.push_back({line.substr(0, line.find('\0')),
                        {},
                        Translate("The line holds a NUL character and was not read as a share.")});
      continue;
    }
    std::string_view text = line;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.empty() || text.front() == '#') continue;
    // A code on its own line belongs to the share above it, unless that
    // share already carries one.
    const std::optional<std::string> code = ReadCodeLine(line);
    if (!shares.empty() && code) {
      if (shares.back().code.empty()) shares.back().code = *code;
      continue;
    }
    // A line with a link of no known service still goes on, and fails as
    // unsupported; only a line without any link or code is left out.
    if (!code && !ReadShareMessage(line)) {
      if (chatter != nullptr) chatter->push_back(line);
      continue;
    }
    shares.push_back({line, {}, {}});
  }
  return shares;
}

namespace {

// One line on a terminal's standard error that each report rewrites in
// place, as curl and aria2 show theirs; it is wiped before any other line
// goes there, so lines never run into it.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, std::mutex& mutex) : err_(err), mutex_(mutex) {}

  void Show(const std::string& input, const ResolveProgress& progress) {
    std::string text = progress.total == 0
                           ? std::string(Translate("reading the file list"))
                           : FillIn(Translate("resolving {}/{}"), {std::to_string(progress.done),
                                                                   std::to_string(progress.total)});
    std::lock_guard lock(mutex_);
    err_ << "\r\x1b[K"
         << "morvane-cli: " << input << ": " << text << std::flush;
    shown_ = true;
  }
  // mutex held.
  void WipeLocked() {
    if (!shown_) return;
    err_ << "\r\x1b[K" << std::flush;
    shown_ = false;
  }
  void Wipe() {
    std::lock_guard lock(mutex_);
    WipeLocked();
  }

 private:
  std::ostream& err_;
  std::mutex& mutex_;
  bool shown_ = false;
};

}  // namespace

int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, bool errIsTerminal) {
  const ConfigPlace place = ConfigPlaceOfThisUser();
  ParseResult parsed = ParseArguments(args, in, out, err, place);
  if (auto* exitNow = std::get_if<ExitNow>(&parsed)) return exitNow->status;
  if (auto* usage = std::get_if<UsageError>(&parsed)) {
    err << "morvane-cli: " << usage->message << '\n'
        << Translate("Try 'morvane-cli --help' for more.") << '\n';
    return 2;
  }
  Options& options = std::get<Options>(parsed);
  if (options.serve) return RunServe(options, err);

  // Workers report exchanges from their own threads; one lock keeps lines
  // whole. Addresses are shown as UTF-8 (the older flows build theirs as
  // GBK) and never with control characters.
  auto errorMutex = std::make_shared<std::mutex>();
  auto progressLine = std::make_shared<ProgressLine>(err, *errorMutex);
  if (options.verbose) {
    options.settings.http.onExchange = [&err, errorMutex,
                                        progressLine](const ExchangeSummary& exchange) {
      std::string url = IsValidUtf8(exchange.url) ? exchange.url : GbkToUtf8(exchange.url);
      std::lock_guard lock(*errorMutex);
      progressLine->WipeLocked();
      err << "* " << exchange.method << ' ' << TerminalSafe(url) << " -> ";
      if (exchange.status != 0) err << exchange.status;
      // Where the redirects led, when they led elsewhere.
      if (!exchange.finalUrl.empty() && exchange.finalUrl != exchange.url) {
        err << ' ' << FillIn(Translate("at {}"), {TerminalSafe(exchange.finalUrl)});
      }
      if (!exchange.error.empty()) {
        err << (exchange.status != 0 ? " " : "") << TerminalSafe(exchange.error);
      }
      err << ' '
          << FillIn(Translate("(sent {} B, received {} B)"),
                    {std::to_string(exchange.bytesSent), std::to_string(exchange.bytesReceived)})
          << '\n';
    };
  }

  // aria2 is asked first whether it is there and takes the secret: a batch
  // resolved for nothing would waste links that expire.
  std::optional<Aria2Client> aria2;
  const bool toAria2 = !options.aria2.url.empty() && !options.listOnly;
  if (toAria2) {
    aria2.emplace(options.aria2, options.settings.http);
    Aria2Outcome check = aria2->Check();
    if (!check.ok()) {
      err << "morvane-cli: " << TerminalSafe(check.error) << '\n';
      return 1;
    }
  }

  std::vector<ShareRequest> requests;
  std::vector<std::optional<Failure>> readFailures;
  requests.reserve(options.shares.size());
  readFailures.reserve(options.shares.size());
  for (const ShareInput& share : options.shares) {
    // A code given on the line below the share outranks -p, not the share's own.
    const std::string& code = !share.code.empty() ? share.code : options.password;
    ReadRequest read = MakeShareRequest(share.text, code, options.service, options.extraDomains);
    if (!share.unreadable.empty()) {
      read = ReadRequest{};
      read.request.input = share.text;
      read.failure = Failure{FailureKind::kUnsupported, share.unreadable, "input"};
    }
    requests.push_back(std::move(read.request));
    readFailures.push_back(std::move(read.failure));
  }

  ResolveOptions resolveOptions;
  resolveOptions.listOnly = options.listOnly;
  // One share may spread its files over the threads; a batch keeps each
  // share's files on its own thread so that the pool bounds them all.
  resolveOptions.fileJobs = requests.size() == 1 ? static_cast<std::size_t>(options.jobs) : 1;
  // Progress is for a person watching a terminal; a log or a pipe gets none.
  // Each share's reports name it, as the batch's shares go on side by side.
  ShareProgress showProgress;
  if (errIsTerminal) {
    showProgress = [progressLine](const ShareRequest& request, const ResolveProgress& step) {
      progressLine->Show(TerminalSafe(request.input), step);
    };
  }

  ShareResolver resolver(options.settings);
  Pool pool(resolver, std::move(requests), std::move(readFailures), resolveOptions,
            std::move(showProgress));
  std::optional<int> failureStatus;
  bool mixed = false;
  bool writeFailed = false;
  bool aria2Failed = false;
  bool aria2Unusable = false;
  TargetPaths targets;
  pool.Run(options.jobs, [&](const Outcome& outcome) {
    progressLine->Wipe();
    const Resolution& resolution = outcome.resolution;
    if (!resolution.Succeeded(options.listOnly)) {
      const Failure* failure = resolution.FirstFailure();
      int status = failure != nullptr ? StatusOf(failure->kind) : 1;
      if (failureStatus && *failureStatus != status) mixed = true;
      failureStatus = status;
    }
    const std::string input = TerminalSafe(outcome.request.input);
    if (options.format == OutputFormat::kJson && !toAria2) {
      out << JsonTerminalSafe(ShareJson(outcome.request, outcome.resolution)) << '\n';
    } else if (options.listOnly) {
      for (const SharedFile& file : resolution.files) {
        std::string name = file.path.empty() ? file.name : file.path + "/" + file.name;
        out << TerminalSafe(name) << '\t' << TerminalSafe(SizeOf(file)) << '\n';
      }
    } else if (options.format == OutputFormat::kUrl && !toAria2) {
      for (const SharedFile& file : resolution.files) {
        if (!file.link.empty() && !file.failure) out << TerminalSafe(file.link) << '\n';
      }
    } else {
      for (const SharedFile* listed : DownloadableFiles(resolution)) {
        // No two files of the run go to one place: the second "setup.zip"
        // becomes "setup (2).zip".
        const SharedFile file = targets.Unique(*listed);
        if (!toAria2) {
          out << (options.format == OutputFormat::kAria2
                      ? Aria2InputEntry(file, options.aria2.directory)
                      : CurlCommand(file, options.aria2.directory) + "\n");
          continue;
        }
        // Once aria2 as a whole has failed, the rest would fail alike.
        if (aria2Unusable) break;
        Aria2Outcome added = aria2->Add(file);
        if (added.ok()) {
          out << TerminalSafe(added.gid) << '\n';
          continue;
        }
        aria2Failed = true;
        aria2Unusable = added.aria2Failed;
        std::lock_guard lock(*errorMutex);
        err << "morvane-cli: " << input << ": " << TerminalSafe(added.error) << '\n';
      }
    }
    if (options.format != OutputFormat::kJson || toAria2) {
      std::lock_guard lock(*errorMutex);
      if (resolution.failure) {
        err << "morvane-cli: " << input << ": " << TerminalSafe(resolution.failure->message)
            << '\n';
      } else if (resolution.files.empty()) {
        err << "morvane-cli: " << input << ": " << Translate("The share holds no files.") << '\n';
      }
      for (const SharedFile& file : resolution.files) {
        if (!file.failure) continue;
        err << "morvane-cli: " << input << ": " << TerminalSafe(file.name) << ": "
            << TerminalSafe(file.failure->message) << '\n';
      }
    }
    out.flush();
    if (!out) writeFailed = true;
  });

  progressLine->Wipe();
  if (writeFailed) {
    err << "morvane-cli: " << Translate("could not write the results to standard output") << '\n';
    return 1;
  }
  if (aria2Failed) return 1;
  if (!failureStatus) return 0;
  return mixed ? 1 : *failureStatus;
}

}  // namespace morvane::cli
